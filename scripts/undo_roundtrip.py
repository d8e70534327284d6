#!/usr/bin/env python3
"""The way back from FAT32 to NTFS, judged by tools we did not write.

A round trip takes an NTFS volume through `quorvex-cli convert --yes --keep-undo` and
`quorvex-cli undo --yes`, and judges:
  - the FAT32 volume in between: fsck.fat -n finds nothing, mtools reads every file of the
    NTFS volume byte for byte and the hidden, system, read-only NTFSUNDO.BIN in the root,
    which has a short name only; `undo --dry-run` writes nothing;
  - the NTFS volume after: both boot sectors and every cluster its own $Bitmap (read with
    icat) marks used are the original's bytes; fls -r lists the same tree; ntfs-3g mounts it
    and reads every file byte for byte; on a disk image every sector outside the volume
    (the partition table with the partition type) is the original's.
A volume whose FAT32 cluster must be larger than its NTFS cluster cannot keep an undo file:
`convert --keep-undo` refuses it, exit 1, with the image unchanged.

Modes:
  undo_roundtrip.py wrap CLI convert --yes IMAGE
      the converter the acceptance checker calls: judges the way back on a copy of IMAGE (or
      the refusal of --keep-undo on IMAGE itself), then converts IMAGE plainly for the checker;
      a fault makes the conversion fail with the fault on stderr.
  undo_roundtrip.py disk CLI DISK [--partition N]
      the round trip of a disk image (.raw or .raw.gz, MBR) through --partition.
  undo_roundtrip.py grow CLI
      a volume whose cluster size must grow: --keep-undo is refused and nothing is written.
Needs root (FUSE), ntfs-3g, dosfstools, mtools, sleuthkit.
"""
import hashlib, os, re, shutil, subprocess, sys, tempfile, time

UNDO_NAME = 'NTFSUNDO.BIN'
SECTOR = 512


def run(cmd, check=False, env=None, **kw):
    r = subprocess.run(cmd, capture_output=True, env=env, **kw)
    r.out = r.stdout.decode('utf-8', 'replace')
    r.err = r.stderr.decode('utf-8', 'replace')
    if check and r.returncode != 0:
        raise RuntimeError(f'{" ".join(cmd)} failed ({r.returncode}): {r.err.strip()[:300]}')
    return r


def mtools_env():
    return dict(os.environ, MTOOLS_SKIP_CHECK='1', LC_ALL='C.UTF-8')


def cli_run(cli, *args):
    return run([cli, *args], env=dict(os.environ, TZ='UTC'))


# ------------------------------------------------------------------ images
def data_extents(path):
    """The stretches of a (sparse) file that hold data: [(offset, length)]."""
    extents = []
    size = os.path.getsize(path)
    with open(path, 'rb') as f:
        fd = f.fileno()
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            extents.append((start, end - start))
            at = end
    return extents


def digest(path):
    """A digest of the whole file's bytes that reads only where it holds data: the non-zero
    mebibytes of a fixed grid with their places, so holes and written zeros compare alike."""
    h = hashlib.sha256()
    h.update(str(os.path.getsize(path)).encode())
    grid = 1 << 20
    done = -1
    with open(path, 'rb') as f:
        for start, length in data_extents(path):
            for k in range(max(start // grid, done + 1), (start + length + grid - 1) // grid):
                f.seek(k * grid)
                block = f.read(grid)
                if block.count(0) != len(block):
                    h.update(k.to_bytes(8, 'little'))
                    h.update(block)
                done = k
    return h.hexdigest()


def sparse_copy(src, dst):
    run(['cp', '--sparse=always', src, dst], check=True)


def read_at(path, offset, length):
    with open(path, 'rb') as f:
        f.seek(offset)
        return f.read(length)


def mbr_partition(disk, number):
    """(first sector, sector count, type byte) of primary partition `number` (1-4)."""
    mbr = read_at(disk, 0, SECTOR)
    if mbr[510:512] != b'\x55\xaa':
        raise RuntimeError(f'{disk} has no MBR')
    e = mbr[446 + 16 * (number - 1): 462 + 16 * (number - 1)]
    return int.from_bytes(e[8:12], 'little'), int.from_bytes(e[12:16], 'little'), e[4]


def extract(disk, start, count, out):
    run(['dd', f'if={disk}', f'of={out}', 'bs=1M', f'skip={start * SECTOR}', f'count={count * SECTOR}',
         'iflag=skip_bytes,count_bytes', 'conv=sparse', 'status=none'], check=True)


class NtfsBoot:
    def __init__(self, volume):
        b = read_at(volume, 0, SECTOR)
        if b[3:11] != b'NTFS    ':
            raise RuntimeError(f'{volume} holds no NTFS boot sector')
        self.sector_bytes = int.from_bytes(b[11:13], 'little')
        spc = b[13]
        # Above 128 sectors per cluster the byte is a negative power of two.
        self.cluster_bytes = self.sector_bytes * spc if spc <= 0x80 else 1 << (256 - spc)
        self.total_sectors = int.from_bytes(b[0x28:0x30], 'little')


def used_runs(bitmap):
    """The runs of set bits of an NTFS $Bitmap: [(first cluster, count)]."""
    runs = []
    for m in re.finditer(rb'[^\x00]+', bitmap):
        for i in range(m.start(), m.end()):
            byte = bitmap[i]
            for bit in range(8):
                if byte >> bit & 1:
                    c = i * 8 + bit
                    if runs and runs[-1][0] + runs[-1][1] == c:
                        runs[-1][1] += 1
                    else:
                        runs.append([c, 1])
    return runs


def differing(a, b, offset, length, unit):
    """The first unit (counted from 0 of the file) where two files differ within a stretch."""
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        fa.seek(offset)
        fb.seek(offset)
        left = length
        at = offset
        while left:
            n = min(left, 1 << 22)
            x, y = fa.read(n), fb.read(n)
            if x != y:
                for k in range(0, max(len(x), len(y)), unit):
                    if x[k:k + unit] != y[k:k + unit]:
                        return (at + k) // unit
                return at // unit
            left -= n
            at += n
    return None


# ------------------------------------------------------------------ views of a volume
class Mounted:
    """An NTFS volume mounted read-only through ntfs-3g for a with-block."""
    def __init__(self, volume):
        self.volume = volume
        self.mnt = tempfile.mkdtemp(prefix='qvx-undo-mnt-')

    def __enter__(self):
        r = run(['ntfs-3g', '-o', 'ro', self.volume, self.mnt])
        if r.returncode != 0:
            os.rmdir(self.mnt)
            raise RuntimeError('ntfs-3g does not mount it: ' + r.err.strip()[:300])
        return self.mnt

    def __exit__(self, *exc):
        for _ in range(25):
            if run(['umount', self.mnt]).returncode == 0:
                break
            time.sleep(0.2)
        os.rmdir(self.mnt)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def tree(root, skip_root=()):
    """path -> (kind, size, sha256, mtime) for everything under root."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        rel = '' if rel == '.' else rel
        if not rel:
            dirnames[:] = [d for d in dirnames if d not in skip_root]
            filenames = [f for f in filenames if f not in skip_root]
        for d in dirnames:
            out[os.path.join(rel, d)] = ('d', 0, '', 0)
        for fn in filenames:
            st = os.stat(os.path.join(dirpath, fn))
            out[os.path.join(rel, fn)] = ('f', st.st_size, sha256_file(os.path.join(dirpath, fn)), int(st.st_mtime))
    return out


def compare_trees(want, got, what, mtimes=True):
    problems = []
    for p, w in sorted(want.items()):
        g = got.get(p)
        if g is None:
            problems.append(f'{what}: missing {p}')
        elif g[:3] != w[:3]:
            problems.append(f'{what}: differs {p} ({w[0]} {w[1]} bytes -> {g[0]} {g[1]} bytes)')
        elif mtimes and abs(g[3] - w[3]) > 2:
            problems.append(f'{what}: mtime {w[3]} -> {g[3]} {p}')
    problems += [f'{what}: unexpected {p}' for p in sorted(set(got) - set(want))]
    return problems


def fsck_problems(volume):
    r = run(['fsck.fat', '-n', '-V', volume])
    quiet = ('fsck.fat ', 'Starting check', 'Checking we can access', 'Starting verification',
             'Checking file', 'Checking for', 'Reclaiming', 'Leaving filesystem')
    lines = [l for l in (r.out + r.err).splitlines()
             if l.strip() and 'files,' not in l and not l.startswith(quiet)]
    if r.returncode != 0 or lines:
        return [f'fsck.fat -n rc={r.returncode}: ' + ' | '.join(lines[:8])]
    return []


def fat_tree(volume, workdir):
    out = os.path.join(workdir, 'fat-out')
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    run(['mcopy', '-s', '-m', '-n', '-i', volume, '::/', out + '/'], env=mtools_env())
    got = tree(out)
    shutil.rmtree(out, ignore_errors=True)
    return got


def fat_root_entry(volume, short11):
    """The 32-byte root entry of a short name and the one before it, read by hand."""
    b = read_at(volume, 0, SECTOR)
    bps = int.from_bytes(b[11:13], 'little')
    spc = b[13]
    reserved = int.from_bytes(b[14:16], 'little')
    fats = b[16]
    fat_sectors = int.from_bytes(b[36:40], 'little')
    cluster = int.from_bytes(b[44:48], 'little')
    data = reserved + fats * fat_sectors
    previous = None
    seen = 0
    while 2 <= cluster < 0x0FFFFFF8 and seen < 1 << 16:
        seen += 1
        block = read_at(volume, (data + (cluster - 2) * spc) * bps, spc * bps)
        for k in range(0, len(block), 32):
            e = block[k:k + 32]
            if e[0] == 0:
                return None, None
            if e[0] != 0xE5 and e[11] != 0x0F and e[0:11] == short11:
                return e, previous
            previous = e
        cluster = int.from_bytes(read_at(volume, reserved * bps + cluster * 4, 4), 'little') & 0x0FFFFFFF
    return None, None


def fls_listing(volume):
    r = run(['fls', '-r', '-p', volume])
    if r.returncode != 0:
        return None, r.err.strip()[:300]
    return r.out, ''


# ------------------------------------------------------------------ the round trip
class Original:
    """What the NTFS volume was, taken before the conversion."""
    def __init__(self, volume):
        self.volume = volume
        self.boot = NtfsBoot(volume)
        r = run(['icat', volume, '6'])
        if r.returncode != 0 or not r.stdout:
            raise RuntimeError('icat cannot read $Bitmap: ' + r.err.strip()[:200])
        self.runs = used_runs(r.stdout)
        self.listing, err = fls_listing(volume)
        if self.listing is None:
            raise RuntimeError('fls cannot list the original: ' + err)
        with Mounted(volume) as mnt:
            self.files = tree(mnt)
        self.size = os.path.getsize(volume)


def judge_fat(volume, original, workdir):
    problems = fsck_problems(volume)
    env = mtools_env()
    listing = run(['mdir', '-/', '-b', '-a', '-i', volume, '::'], env=env).out
    if f'::/{UNDO_NAME}' not in listing.splitlines():
        problems.append(f'mdir -a does not list ::/{UNDO_NAME}')
    attrs = run(['mattrib', '-i', volume, f'::/{UNDO_NAME}'], env=env).out
    flags = attrs.split('::/')[0] if '::/' in attrs else ''
    for flag, name in (('H', 'hidden'), ('S', 'system'), ('R', 'read-only')):
        if flag not in flags:
            problems.append(f'{UNDO_NAME} is not {name}: mattrib says {attrs.strip()!r}')
    entry, before = fat_root_entry(volume, b'NTFSUNDOBIN')
    if entry is None:
        problems.append(f'no short entry NTFSUNDOBIN in the root directory')
    elif before is not None and before[11] == 0x0F and before[0] != 0xE5:
        problems.append(f'{UNDO_NAME} has a long name')
    # Every file of the NTFS volume, read back by mtools, and the undo file besides.
    # (The FAT side of a Windows volume has no "System Volume Information" to compare with.)
    want = {p: v for p, v in original.files.items() if not p.startswith('System Volume Information')}
    got = {p: v for p, v in fat_tree(volume, workdir).items()
           if p != UNDO_NAME and not p.startswith('System Volume Information')}
    problems += compare_trees(want, got, 'FAT32 read by mtools')
    return problems


def judge_ntfs(volume, original):
    problems = []
    if os.path.getsize(volume) != original.size:
        return [f'the volume is {os.path.getsize(volume)} bytes, was {original.size}']
    total = original.boot.total_sectors
    sectors = sorted({0, total, original.size // SECTOR - 1})
    for s in sectors:
        if s * SECTOR < original.size and read_at(volume, s * SECTOR, SECTOR) != read_at(original.volume, s * SECTOR, SECTOR):
            problems.append(f'boot sector {s} differs from the original')
    cb = original.boot.cluster_bytes
    bad = 0
    for first, count in original.runs:
        at = differing(volume, original.volume, first * cb, count * cb, cb)
        if at is not None:
            bad += 1
            if bad <= 5:
                problems.append(f'cluster {at} (used by NTFS) differs from the original')
    if bad > 5:
        problems.append(f'... {bad} runs of used clusters differ in all')
    listing, err = fls_listing(volume)
    if listing is None:
        problems.append('fls cannot list the volume: ' + err)
    elif listing != original.listing:
        a, b = set(original.listing.splitlines()), set(listing.splitlines())
        problems.append(f'fls -r lists another tree: missing {sorted(a - b)[:3]} extra {sorted(b - a)[:3]}')
    try:
        with Mounted(volume) as mnt:
            problems += compare_trees(original.files, tree(mnt), 'NTFS after undo')
    except RuntimeError as e:
        problems.append(str(e))
    return problems


def round_trip(cli, work, original, workdir, partition=None, disk_original=None):
    """Converts `work` (a volume, or a disk with `partition`) with --keep-undo and undoes it."""
    part = ['--partition', str(partition)] if partition else []
    volume = work
    span = None
    if partition:
        span = mbr_partition(work, partition)
        volume = os.path.join(workdir, 'judged.img')

    def view():
        if partition:
            extract(work, span[0], span[1], volume)
        return volume

    r = cli_run(cli, 'convert', '--yes', '--keep-undo', *part, work)
    if r.returncode != 0:
        return [f'convert --keep-undo failed rc={r.returncode}: {r.err.strip()[:300]}']
    problems = judge_fat(view(), original, workdir)
    if partition and mbr_partition(work, partition)[2] != 0x0C:
        problems.append('the partition type is not FAT32 (0x0C) after the conversion')
    before = digest(work)
    r = cli_run(cli, 'undo', '--dry-run', *part, work)
    if r.returncode != 0:
        problems.append(f'undo --dry-run failed rc={r.returncode}: {r.err.strip()[:300]}')
    if digest(work) != before:
        problems.append('undo --dry-run wrote')
    r = cli_run(cli, 'undo', '--yes', *part, work)
    if r.returncode != 0:
        return problems + [f'undo failed rc={r.returncode}: {r.err.strip()[:300]}']
    problems += judge_ntfs(view(), original)
    if partition:
        # The partition table (its type back at NTFS) and every sector outside the volume.
        start, count = span[0] * SECTOR, span[1] * SECTOR
        end = os.path.getsize(disk_original)
        if differing(work, disk_original, 0, start, SECTOR) is not None:
            problems.append('a sector in front of the partition (the partition table) differs from the original')
        if differing(work, disk_original, start + count, end - start - count, SECTOR) is not None:
            problems.append('a sector behind the partition differs from the original')
    if partition and os.path.exists(volume):
        os.remove(volume)
    return problems


def cluster_sizes(dry_out):
    m = re.search(r'Cluster size:\s+(\d+) bytes \(NTFS\) -> (\d+) bytes \(FAT32\)', dry_out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def refused_keep_undo(cli, image, part=()):
    """--keep-undo on a volume that cannot keep an undo file: refused, nothing written."""
    problems = []
    dry = cli_run(cli, 'convert', '--dry-run', *part, image)
    line = next((l for l in dry.out.splitlines() if l.startswith('Undo file:')), '')
    if 'cannot be kept' not in line:
        problems.append(f'the dry run does not say the undo file cannot be kept: {line!r}')
    before = digest(image)
    r = cli_run(cli, 'convert', '--yes', '--keep-undo', *part, image)
    if r.returncode != 1:
        problems.append(f'convert --keep-undo exits {r.returncode}, not 1')
    if not r.err.strip():
        problems.append('convert --keep-undo refused without a word on stderr')
    if digest(image) != before:
        problems.append('the refused volume was changed')
    return problems


def report(name, problems, took):
    print(f'{"FAIL" if problems else "PASS"} {name} ({took:.1f}s)', file=sys.stderr)
    for p in problems[:20]:
        print('     ' + p, file=sys.stderr)
    log = os.environ.get('QUORVEX_UNDO_LOG')
    if log:
        with open(log, 'a') as f:
            f.write(f'{"FAIL" if problems else "PASS"} {name} ({took:.1f}s)\n')
            for p in problems:
                f.write('     ' + p + '\n')


# ------------------------------------------------------------------ modes
def wrap(cli, args):
    if len(args) != 3 or args[:2] != ['convert', '--yes']:
        os.execv(cli, [cli, *args])
    image = args[2]
    start = time.time()
    dry = cli_run(cli, 'convert', '--dry-run', image)
    sizes = cluster_sizes(dry.out)
    if dry.returncode != 0 or sizes is None:
        os.execv(cli, [cli, *args])  # a volume the conversion refuses: the checker judges that
    name = os.path.basename(image)
    if sizes[1] > sizes[0]:
        problems = refused_keep_undo(cli, image)
        report(f'{name}: --keep-undo refused (cluster {sizes[0]} -> {sizes[1]})', problems, time.time() - start)
    else:
        workdir = tempfile.mkdtemp(prefix='qvx-undo-', dir=os.path.dirname(os.path.abspath(image)))
        try:
            work = os.path.join(workdir, 'work.img')
            original = Original(image)
            sparse_copy(image, work)
            problems = round_trip(cli, work, original, workdir)
        except RuntimeError as e:
            problems = [f'error: {e}']
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        report(f'{name}: round trip', problems, time.time() - start)
    if problems:
        sys.exit(3)
    os.execv(cli, [cli, *args])


def disk(cli, path, partition):
    start = time.time()
    workdir = tempfile.mkdtemp(prefix='qvx-undo-disk-')
    try:
        disk_original = os.path.join(workdir, 'original.raw')
        if path.endswith('.gz'):
            with open(disk_original, 'wb') as out:
                gz = subprocess.Popen(['gzip', '-dc', path], stdout=subprocess.PIPE)
                subprocess.run(['dd', 'of=' + disk_original, 'bs=64k', 'conv=sparse', 'status=none'],
                               stdin=gz.stdout, check=True)
                gz.stdout.close()
                if gz.wait() != 0:
                    raise RuntimeError('gzip cannot read ' + path)
        else:
            sparse_copy(path, disk_original)
        first, count, kind = mbr_partition(disk_original, partition)
        if kind != 0x07:
            raise RuntimeError(f'partition {partition} has type {kind:#04x}, not NTFS')
        volume_original = os.path.join(workdir, 'original-volume.img')
        extract(disk_original, first, count, volume_original)
        original = Original(volume_original)
        work = os.path.join(workdir, 'work.raw')
        sparse_copy(disk_original, work)
        problems = round_trip(cli, work, original, workdir, partition, disk_original)
    except RuntimeError as e:
        problems = [f'error: {e}']
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    report(f'{os.path.basename(path)}: round trip through --partition {partition}', problems, time.time() - start)
    return 1 if problems else 0


def grow(cli):
    """33 GiB in 512-byte clusters is more than FAT32's 67,108,862 clusters: they must grow."""
    start = time.time()
    workdir = tempfile.mkdtemp(prefix='qvx-undo-grow-')
    try:
        image = os.path.join(workdir, 'grow.img')
        with open(image, 'wb') as f:
            f.truncate(33 << 30)
        run(['mkntfs', '-F', '-Q', '-c', '512', '-s', '512', '-L', 'GROW', image], check=True)
        with tempfile.TemporaryDirectory(prefix='qvx-undo-mnt-') as mnt:
            run(['ntfs-3g', image, mnt], check=True)
            try:
                os.makedirs(f'{mnt}/docs')
                for i in range(20):
                    with open(f'{mnt}/docs/file {i}.bin', 'wb') as f:
                        f.write(os.urandom(1000 * i + 1))
            finally:
                for _ in range(25):
                    if run(['umount', mnt]).returncode == 0:
                        break
                    time.sleep(0.2)
        dry = cli_run(cli, 'convert', '--dry-run', image)
        sizes = cluster_sizes(dry.out)
        if dry.returncode != 0 or sizes is None or sizes[0] >= sizes[1]:
            problems = [f'the dry run does not grow the cluster: rc={dry.returncode} {sizes}']
        else:
            problems = refused_keep_undo(cli, image)
    except RuntimeError as e:
        problems = [f'error: {e}']
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    report('33 GiB in 512-byte clusters: --keep-undo refused', problems, time.time() - start)
    return 1 if problems else 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == 'wrap':
        return wrap(os.path.abspath(sys.argv[2]), sys.argv[3:])
    if len(sys.argv) in (4, 6) and sys.argv[1] == 'disk':
        partition = int(sys.argv[5]) if len(sys.argv) == 6 and sys.argv[4] == '--partition' else 1
        return disk(os.path.abspath(sys.argv[2]), sys.argv[3], partition)
    if len(sys.argv) == 3 and sys.argv[1] == 'grow':
        return grow(os.path.abspath(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
