#!/bin/bash
# Builds the NTFS fixture volume for tests/ntfs and its expected file list.
#   tools/ntfs/make_fixture.sh OUTDIR
# Writes OUTDIR/volume.img.zst and OUTDIR/expected.tsv. Needs mkntfs, ntfs-3g (FUSE),
# setfattr, faketime, zstd, python3 and Sleuth Kit (fls, icat), which gives the expected list.
set -euo pipefail
OUT=$(realpath "${1:?output folder}")
HERE=$(dirname "$(realpath "$0")")
WORK=$(mktemp -d)
trap 'fusermount -u "$WORK/mnt" 2>/dev/null || true; rm -rf "$WORK"' EXIT
IMG=$WORK/volume.img
mkdir -p "$WORK/mnt" "$OUT"

truncate -s 24M "$IMG"
mkntfs -F -Q -T -q -c 4096 -L "QuarraNTFS" "$IMG"
FAKETIME_LIB=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 | head -1)
LD_PRELOAD=$FAKETIME_LIB FAKETIME="@2024-05-01 12:00:00" \
    ntfs-3g -o compression,streams_interface=windows "$IMG" "$WORK/mnt"
python3 "$HERE/fill_fixture.py" "$WORK/mnt"
sync
fusermount -u "$WORK/mnt"
sleep 1
python3 "$HERE/expected_list.py" "$IMG" > "$OUT/expected.tsv"
zstd -q -19 --long=27 -f "$IMG" -o "$OUT/volume.img.zst"
echo "$(wc -l < "$OUT/expected.tsv") entries; $(stat -c %s "$OUT/volume.img.zst") bytes compressed"
