#!/usr/bin/env python3
"""Fills an empty FAT32 volume that mkfs.fat made with COUNT small files, writing the folders,
the FAT and FSInfo directly: a million files this way take seconds, where a million mtools
calls would take hours. Folders "folder 0000" .. in the root hold up to PER_FOLDER files each,
named "file 0000123.txt" (a long name and its short one); each file holds one cluster or less
that names it, so a misplaced cluster shows. Usage: fat_many_files.py IMAGE COUNT [PER_FOLDER]
"""
import struct
import sys
from array import array

DATE = ((2021 - 1980) << 9) | (3 << 5) | 4
TIME = (5 << 11) | (6 << 5) | (8 // 2)
END = 0x0FFFFFFF


def checksum(short):
    s = 0
    for c in short:
        s = (((s & 1) << 7) + (s >> 1) + c) & 0xFF
    return s


def short_entry(name11, attributes, cluster, size):
    return struct.pack('<11sBBBHHHHHHHI', name11, attributes, 0, 0, TIME, DATE, DATE,
                       cluster >> 16, TIME, DATE, cluster & 0xFFFF, size)


def long_entries(name, short):
    """The long-name entries of `name`, last piece first, as they stand before the short one."""
    units = list(name.encode('utf-16-le'))
    units = [units[i] | (units[i + 1] << 8) for i in range(0, len(units), 2)]
    pieces = (len(units) + 12) // 13
    units += [0] + [0xFFFF] * (pieces * 13 - len(units) - 1) if len(units) % 13 else []
    sum_ = checksum(short)
    out = b''
    for seq in range(pieces, 0, -1):
        part = units[(seq - 1) * 13:seq * 13]
        order = seq | (0x40 if seq == pieces else 0)
        out += struct.pack('<B5HBBB6HH2H', order, *part[0:5], 0x0F, 0, sum_, *part[5:11], 0, *part[11:13])
    return out


def named(name, short, attributes, cluster, size):
    return long_entries(name, short) + short_entry(short, attributes, cluster, size)


def main():
    image, count = sys.argv[1], int(sys.argv[2])
    per_folder = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    with open(image, 'r+b') as f:
        boot = f.read(512)
        spc, reserved, fats = boot[13], struct.unpack_from('<H', boot, 14)[0], boot[16]
        total = struct.unpack_from('<H', boot, 19)[0] or struct.unpack_from('<I', boot, 32)[0]
        fat_sectors, root, fsinfo = struct.unpack_from('<I', boot, 36)[0], struct.unpack_from('<I', boot, 44)[0], \
            struct.unpack_from('<H', boot, 48)[0]
        if struct.unpack_from('<H', boot, 22)[0] != 0 or root != 2:
            sys.exit('not a fresh FAT32 volume')
        cluster_bytes = spc * 512
        data_start = (reserved + fats * fat_sectors) * 512
        clusters = (total - data_start // 512) // spc
        f.seek(reserved * 512)
        fat = array('I', f.read((clusters + 2) * 4))
        if sys.byteorder != 'little':
            fat.byteswap()

        folders = (count + per_folder - 1) // per_folder
        next_free = 3

        def take(n):
            """n clusters in a row, chained; their first."""
            nonlocal next_free
            first = next_free
            if first + n > clusters + 2:
                sys.exit('the volume is too small')
            for c in range(first, first + n - 1):
                fat[c] = c + 1
            fat[first + n - 1] = END
            next_free += n
            return first

        def pad(blob):
            return blob + b'\0' * (-len(blob) % cluster_bytes)

        # The root: one entry (three slots) per folder, in clusters after the root's first.
        root_bytes = folders * 3 * 32
        root_clusters = max(1, (root_bytes + cluster_bytes - 1) // cluster_bytes)
        if root_clusters > 1:
            fat[root] = take(root_clusters - 1)
            chain = [root] + list(range(fat[root], fat[root] + root_clusters - 1))
        else:
            chain = [root]
        root_blob = b''
        made = 0
        for d in range(folders):
            in_folder = min(per_folder, count - made)
            entries = 2 + in_folder * 3
            dir_clusters = (entries * 32 + cluster_bytes - 1) // cluster_bytes
            dir_first = take(dir_clusters)
            name = f'folder {d:04d}'
            root_blob += named(name, f'FOLDER{d % 100:02d}{d // 100:03d}'[:11].encode().ljust(11), 0x10, dir_first, 0)
            folder = short_entry(b'.          ', 0x10, dir_first, 0) + short_entry(b'..         ', 0x10, 0, 0)
            data = b''
            for i in range(in_folder):
                n = made + i
                text = f'file {n:07d}\n'.encode() * 8
                size = min(len(text), cluster_bytes) - (n % 7)
                cluster = take(1)
                folder += named(f'file {i:07d}.txt', f'F{i:07d}TXT'.encode(), 0x20, cluster, size)
                data += pad(text[:size])
            f.seek(data_start + (dir_first - 2) * cluster_bytes)
            f.write(pad(folder) + data)
            made += in_folder
        root_blob = pad(root_blob)
        for k, c in enumerate(chain):
            f.seek(data_start + (c - 2) * cluster_bytes)
            f.write(root_blob[k * cluster_bytes:(k + 1) * cluster_bytes])

        if sys.byteorder != 'little':
            fat.byteswap()
        table = fat.tobytes()
        for copy in range(fats):
            f.seek((reserved + copy * fat_sectors) * 512)
            f.write(table)
        f.seek(fsinfo * 512 + 488)
        f.write(struct.pack('<II', clusters + 2 - next_free, next_free))
    print(f'{count} files in {folders} folders, {next_free - 2} of {clusters} clusters used', file=sys.stderr)


if __name__ == '__main__':
    main()
