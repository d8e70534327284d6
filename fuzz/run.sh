#!/bin/sh
# Builds the NTFS reader's fuzz target with clang (ASan + UBSan + libFuzzer) in its own build
# directory and runs it for about a minute from the committed seed corpus. Any finding makes
# the script exit non-zero; the crashing input is left in the build directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${QUORVEX_FUZZ_BUILD:-$source_dir/build-fuzz}
seconds=${QUORVEX_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DQUORVEX_FUZZ=ON -DQUORVEX_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build_dir" ntfs_reader_fuzz

# Work on a copy so the committed corpus stays as it is.
work="$build_dir/fuzz-work"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$here"/corpus/ntfs/* "$work/corpus/"
cd "$work"
"$build_dir/fuzz/ntfs_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
