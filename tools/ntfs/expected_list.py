#!/usr/bin/env python3
"""Expected file list of an NTFS image, from Sleuth Kit: state, inode, size, mtime, crtime,
FNV-1a 64 of the content (icat), path. Directories and system files are left out."""
import subprocess
import sys

img = sys.argv[1]


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


body = subprocess.run(['fls', '-r', '-p', '-m', '/', img], capture_output=True, check=True).stdout.decode()
for line in body.splitlines():
    md5, name, inode, mode, uid, gid, size, atime, mtime, ctime, crtime = line.split('|')
    if mode.startswith('d') or '/d' in mode or '($FILE_NAME)' in name or name.startswith('/$') or '/$' in name or ':' in name.rsplit('/', 1)[-1]:
        continue
    deleted = name.endswith('(deleted)')
    name = name.replace(' (deleted)', '')
    meta = inode.split('-')[0]
    data = subprocess.run(['icat', img, meta], capture_output=True).stdout
    print(f"{'deleted' if deleted else 'live'}\t{meta}\t{size}\t{mtime}\t{crtime}\t{fnv(data):016x}\t{name[1:]}")
