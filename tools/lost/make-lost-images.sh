#!/usr/bin/env bash
# Builds disks whose partition table was lost, with the real tools, into OUTDIR.
#   make-lost-images.sh OUTDIR [zeroed|rewritten|empty]...
# zeroed, rewritten: 108 MiB; volumes made by mkfs and copied in where the old tools put them, then
# the table they had is gone:
#   63      FAT12 "DOSFAT"   16002 sectors  (one track after cylinder 0 of 255 x 63)
#   16065   FAT16 "CYLFAT"   16065 sectors  (cylinder 1 of 255 x 63)
#   45360   FAT16 "HEADS240" 15120 sectors  (cylinder 3 of 240 x 63)
#   65536   NTFS  "NTFSLOST" 32769 sectors  (32 MiB; its backup boot sector lands on 48 MiB)
#   100352  exFAT "EXLOST"   32768 sectors  (49 MiB)
#   133120  FAT32 "BIGFAT32" 69632 sectors  (65 MiB)
# zeroed: the MBR is all zeros. rewritten: a new MBR with one partition at 204800 (16384 sectors),
# formatted FAT16 "NEWVOL", over the old table.
# empty: 64 MiB of zeros under an empty MBR.
# Every FAT volume holds PHOTO.BIN and NOTES.TXT (and FAT32 a folder DCIM with IMG_0001.BIN); the
# originals are left in OUTDIR/files/LABEL/ for comparison.
set -euo pipefail
out=$(realpath "$1"); shift
[ $# -gt 0 ] || set -- zeroed rewritten empty
for tool in sfdisk mkfs.fat mkntfs mkfs.exfat mcopy mmd; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC
mkdir -p "$out"
cd "$out"

# Deterministic contents that differ per volume.
content() { # LABEL SIZE
  python3 -c "import hashlib,sys
label, size = sys.argv[1].encode(), int(sys.argv[2])
out, i = b'', 0
while len(out) < size:
    out += hashlib.sha256(label + str(i).encode()).digest(); i += 1
sys.stdout.buffer.write(out[:size])" "$1" "$2"
}

volume() { # IMG START COUNT KIND LABEL
  local img=$1 start=$2 count=$3 kind=$4 label=$5 vol
  vol=$(mktemp "$out/vol.XXXXXX")
  truncate -s $((count * 512)) "$vol"
  case $kind in
    fat12) mkfs.fat --invariant -F 12 -s 8 -h "$start" -n "$label" "$vol" >/dev/null ;;
    fat16) mkfs.fat --invariant -F 16 -s 1 -h "$start" -n "$label" "$vol" >/dev/null ;;
    fat32) mkfs.fat --invariant -F 32 -s 1 -h "$start" -n "$label" "$vol" >/dev/null ;;
    ntfs) mkntfs -F -Q -q -T -L "$label" -p "$start" -s 512 "$vol" >/dev/null 2>&1 ;;
    exfat) mkfs.exfat -L "$label" "$vol" >/dev/null ;;
  esac
  if [ "${kind#fat}" != "$kind" ]; then
    mkdir -p "files/$label"
    content "$label" 150000 > "files/$label/PHOTO.BIN"
    printf 'notes of %s\n' "$label" > "files/$label/NOTES.TXT"
    mcopy -i "$vol" "files/$label/PHOTO.BIN" "files/$label/NOTES.TXT" ::/
    if [ "$kind" = fat32 ]; then
      content "$label-dcim" 70000 > "files/$label/IMG_0001.BIN"
      mmd -i "$vol" ::/DCIM
      mcopy -i "$vol" "files/$label/IMG_0001.BIN" ::/DCIM/
    fi
  fi
  dd if="$vol" of="$img" bs=512 seek="$start" conv=notrunc,sparse status=none
  rm -f "$vol"
}

old_volumes() {
  volume "$1" 63 16002 fat12 DOSFAT
  volume "$1" 16065 16065 fat16 CYLFAT
  volume "$1" 45360 15120 fat16 HEADS240
  volume "$1" 65536 32769 ntfs NTFSLOST
  volume "$1" 100352 32768 exfat EXLOST
  volume "$1" 133120 69632 fat32 BIGFAT32
}

# The old volumes are made once; both lost-table disks start from them.
base=""
old_disk() {
  if [ -z "$base" ]; then
    base=$(mktemp "$out/base.XXXXXX")
    truncate -s 108M "$base"
    old_volumes "$base"
  fi
  cp --sparse=always "$base" "$1"
}

for name in "$@"; do
  img=$name.img
  rm -f "$img"
  case $name in
    zeroed)
      old_disk "$img"
      dd if=/dev/zero of="$img" bs=512 count=1 conv=notrunc status=none
      ;;
    rewritten)
      old_disk "$img"
      sfdisk --no-reread --no-tell-kernel -q "$img" <<'TABLE'
label: dos
label-id: 0x0e1f2a3b
unit: sectors
start=204800, size=16384, type=6
TABLE
      volume "$img" 204800 16384 fat16 NEWVOL
      ;;
    empty)
      truncate -s 64M "$img"
      printf 'label: dos\nlabel-id: 0x00c0ffee\n' | sfdisk --no-reread --no-tell-kernel -q "$img"
      ;;
    *) echo "unknown image: $name" >&2; exit 2 ;;
  esac
done
[ -z "$base" ] || rm -f "$base"
