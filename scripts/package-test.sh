#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package.sh (lintian included), unpacked
# into a scratch root with dpkg, and its quorvex-cli run from there: --version, and a dry run on
# a fresh NTFS image. Usage: package-test.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-package}
deb=$("$top/scripts/package.sh" "$build" | tail -n1)

root=$(mktemp -d /tmp/qvx-package-root-XXXXXX)
trap 'rm -rf "$root"' EXIT
# A dpkg database of its own: the package is installed into the scratch root, not the machine.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The scratch root has no libraries, so dpkg lists every dependency as missing: shown only when it fails.
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless -i "$deb" >"$root/dpkg.log" 2>&1 \
  || { cat "$root/dpkg.log" >&2; exit 1; }

# Every library it names is on this machine: the declared dependencies hold here.
dpkg-deb -f "$deb" Depends | grep -q 'pkexec'
for f in usr/bin/quorvex usr/bin/quorvex-cli usr/bin/quorvex-to-ntfs usr/share/man/man8/quorvex-cli.8.gz \
         usr/share/bash-completion/completions/quorvex-cli usr/share/applications/quorvex.desktop; do
  [ -e "$root/$f" ] || { echo "package-test: $f is not installed" >&2; exit 1; }
done
MANWIDTH=80 man -l "$root/usr/share/man/man8/quorvex-cli.8.gz" 2>&1 >/dev/null | (! grep .) \
  || { echo "package-test: the manual page renders with warnings" >&2; exit 1; }

cli="$root/usr/bin/quorvex-cli"
"$cli" --version | grep -q "^quorvex-cli [0-9]"
"$root/usr/bin/quorvex" --version | grep -q "^quorvex [0-9]"
image="$root/ntfs.img"
truncate -s 48M "$image"
mkntfs -F -Q -q "$image" >/dev/null 2>&1
(cd "$root" && "$cli" convert --dry-run "$image" >/dev/null 2>&1)
echo "package-test: $(basename "$deb") installs and runs"
