#!/usr/bin/env python3
"""Fills a mounted NTFS volume (ntfs-3g, streams_interface=windows) with the fixture files."""
import os
import random
import subprocess
import sys

root = sys.argv[1]
rng = random.Random(20240501)
licence = open('/usr/share/common-licenses/GPL-3', 'rb').read()
stamp = 1714567200  # 2024-05-01 12:40:00 UTC, one second more per file


def write(path, data, sparse_at=None):
    global stamp
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'wb') as f:
        if sparse_at is None:
            f.write(data)
        else:
            f.seek(sparse_at)
            f.write(data)
            f.truncate(sparse_at + len(data) + 3 * 1024 * 1024)
    stamp += 1
    os.utime(full, (stamp + 86400, stamp))


# One random block: LZNT1 cannot shrink it (each 4 KiB chunk stands alone), while the
# archive of the image stores it once.
block = bytes(rng.getrandbits(8) for _ in range(4096))


def noise(n):
    start = rng.randrange(4096)
    tag = rng.getrandbits(64).to_bytes(8, 'little')
    data = tag + (block * (n // 4096 + 2))[start:start + n]
    return data[:n]


# Many files in one folder, so that its index lives in INDX records.
for i in range(1, 41):
    write(f'DCIM/100QUARA/IMG_{i:04d}.JPG', b'\xff\xd8\xff\xe1' + noise(rng.randint(3000, 30000)))
write('DCIM/100QUARA/notes.txt', b'resident text kept inside its record\n' * 3)
write('Fotos/\u00dcber M\u00fcnchen/\u65e5\u672c\u8a9e \u5199\u771f.jpg', b'\xff\xd8\xff\xe0' + noise(9000))
write('Fotos/\u00dcber M\u00fcnchen/caf\u00e9.txt', 'd\u00e9j\u00e0 vu\n'.encode())
write('Deep/a/b/c/d/e/deep.bin', noise(5000))
write('tiny.txt', b'')
write('small.txt', b'x' * 600)

# LZNT1-compressed folder.
os.makedirs(os.path.join(root, 'Packed'))
subprocess.run(['setfattr', '-n', 'system.ntfs_attrib_be', '-v', '0x00000810', os.path.join(root, 'Packed')], check=True)
write('Packed/licence.txt', licence[:12000] * 4)
write('Packed/mixed.bin', licence[:9000] + noise(70000) + bytes(80000) + licence[:5000])

# Sparse file with data in the middle.
write('sparse.dat', noise(20000), sparse_at=2 * 1024 * 1024 + 123)

# Alternate data stream beside the main data.
write('streams.txt', b'main data stream\n')
with open(os.path.join(root, 'streams.txt:comment'), 'wb') as f:
    f.write(b'alternate stream text\n' * 50)

# A fragmented file: fill a hole smaller than the file.
write('frag/hole1.bin', noise(40000))
write('frag/keep1.bin', noise(12000))
write('frag/hole2.bin', noise(40000))
write('frag/keep2.bin', noise(12000))
os.remove(os.path.join(root, 'frag/hole1.bin'))
os.remove(os.path.join(root, 'frag/hole2.bin'))
write('frag/fragmented.bin', noise(150000))

# Deleted files and a deleted folder; nothing is written after them.
write('Trash/gone.jpg', b'\xff\xd8\xff\xe0' + noise(25000))
write('Trash/gone-small.txt', b'small deleted file\n')
write('OldFolder/inner1.jpg', b'\xff\xd8\xff\xe0' + noise(14000))
write('OldFolder/inner2.txt', b'inner text\n' * 100)
write('OldFolder/Sub/inner3.bin', noise(7000))
os.remove(os.path.join(root, 'Trash/gone.jpg'))
os.remove(os.path.join(root, 'Trash/gone-small.txt'))
for p in ['OldFolder/Sub/inner3.bin', 'OldFolder/inner1.jpg', 'OldFolder/inner2.txt']:
    os.remove(os.path.join(root, p))
os.rmdir(os.path.join(root, 'OldFolder/Sub'))
os.rmdir(os.path.join(root, 'OldFolder'))
