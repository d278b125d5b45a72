#!/usr/bin/env bash
# A FAT32 card whose deleted photos were written in pieces around live files (mkfs.fat and mtools, no mount).
#   make-gap-card.sh OUTDIR PHOTO...
# Writes OUTDIR/gapcard.img and OUTDIR/gapcard.manifest (STATE<TAB>PATH<TAB>ORIGINAL, one file a line).
# For each photo a hole of half its size and a live wall behind it are written, the hole is freed and the
# photo copied with the FSInfo next-free hint cleared: it fills the hole, jumps the wall and goes on behind
# it. Then the photos are deleted: each lies in two pieces with a live file in the gap.
set -euo pipefail
out=$1; shift
for tool in mkfs.fat mcopy mdel; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC
mkdir -p "$out/files"
img=$out/gapcard.img
manifest=$out/gapcard.manifest
rm -f "$img"; : > "$manifest"
mkfs.fat --invariant -F 32 -s 1 -n GAPCARD -C "$img" 40000 >/dev/null
clear_hint() { printf '\xff\xff\xff\xff' | dd of="$img" bs=1 seek=$((0x3EC)) conv=notrunc status=none; }

i=0
for photo in "$@"; do
  i=$((i + 1))
  size=$(stat -c %s "$photo")
  head -c $(((size + 1) / 2)) /dev/urandom > "$out/files/hole$i.bin"
  head -c 3000 /dev/urandom > "$out/files/wall$i.bin"
  cp "$photo" "$out/files/photo_$i.jpg"
  mcopy -i "$img" "$out/files/hole$i.bin" "::/HOLE$i.BIN"
  mcopy -i "$img" "$out/files/wall$i.bin" "::/WALL$i.BIN"
  mdel -i "$img" "::/HOLE$i.BIN"
  clear_hint
  mcopy -i "$img" "$out/files/photo_$i.jpg" "::/PHOTO_$i.JPG"
  printf 'live\t/WALL%d.BIN\tfiles/wall%d.bin\n' "$i" "$i" >> "$manifest"
  printf 'deleted\t/PHOTO_%d.JPG\tfiles/photo_%d.jpg\n' "$i" "$i" >> "$manifest"
done
for n in $(seq 1 "$i"); do mdel -i "$img" "::/PHOTO_$n.JPG"; done
