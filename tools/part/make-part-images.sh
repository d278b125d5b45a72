#!/usr/bin/env bash
# Builds partitioned test disks with the real tools into OUTDIR.
#   make-part-images.sh OUTDIR [mbr|gpt|cut|linux]...
# mbr: 48 MiB, MBR: FAT16 "PRIMARY", NTFS "NTFSVOL", extended chain with FAT12 "LOGICAL1",
#      exFAT "EXVOL" and an empty Linux partition.
# gpt: 32 MiB, GPT: basic data FAT16 "GPTDATA" in entry 1, Linux filesystem in entry 2,
#      basic data FAT12 "SECOND" in entry 3. Disk and partition GUIDs are fixed.
# linux: 32 MiB, GPT as Linux tools make it: FAT16 "LINUXFAT" and exFAT "LINUXEX" in partitions of
#      the Linux filesystem data type.
# cut: the table of a 48 MiB disk on a disk cut to 30000 sectors: partition 2 runs past the end,
#      partition 3 starts past it.
# Every FAT and NTFS volume has its hidden-sectors field set to its partition start. Each FAT volume
# holds HELLO.TXT and the deleted "Gone photo notes.txt" (3000 bytes of 'g').
set -euo pipefail
out=$1; shift
[ $# -gt 0 ] || set -- mbr gpt cut linux
for tool in sfdisk sgdisk mkfs.fat mkntfs mkfs.exfat mcopy mdel; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC
mkdir -p "$out"
cd "$out"

# volume IMG START COUNT KIND LABEL: format a volume file and copy it into the disk at START.
volume() {
  local img=$1 start=$2 count=$3 kind=$4 label=$5 vol
  vol=$(mktemp "$out/vol.XXXXXX")
  truncate -s $((count * 512)) "$vol"
  case $kind in
    fat12) mkfs.fat --invariant -F 12 -s 8 -h "$start" -n "$label" "$vol" >/dev/null ;;
    fat16) mkfs.fat --invariant -F 16 -s 1 -h "$start" -n "$label" "$vol" >/dev/null ;;
    ntfs) mkntfs -F -Q -q -T -L "$label" -p "$start" -s 512 "$vol" >/dev/null 2>&1 ;;
    exfat) mkfs.exfat -L "$label" "$vol" >/dev/null ;;
  esac
  if [ "${kind#fat}" != "$kind" ]; then
    printf 'hello from %s\n' "$label" > "$out/hello.txt"
    mcopy -i "$vol" "$out/hello.txt" ::/HELLO.TXT
    head -c 3000 /dev/zero | tr '\0' 'g' > "$out/gone.txt"
    mcopy -i "$vol" "$out/gone.txt" "::/Gone photo notes.txt"
    mdel -i "$vol" "::/Gone photo notes.txt"
  fi
  dd if="$vol" of="$img" bs=512 seek="$start" conv=notrunc,sparse status=none
  rm -f "$vol"
}

mbr_table() {
  sfdisk --no-reread --no-tell-kernel -q "$1" <<'TABLE'
label: dos
label-id: 0x51a2b3c4
unit: sectors
start=2048, size=16384, type=6
start=18432, size=16384, type=7
start=34816, size=63488, type=5
start=36864, size=16384, type=1
start=55296, size=16384, type=7
start=73728, size=8192, type=83
TABLE
}

for name in "$@"; do
  img=$name.img
  rm -f "$img"
  case $name in
    mbr)
      truncate -s 48M "$img"
      mbr_table "$img"
      volume "$img" 2048 16384 fat16 PRIMARY
      volume "$img" 18432 16384 ntfs NTFSVOL
      volume "$img" 36864 16384 fat12 LOGICAL1
      volume "$img" 55296 16384 exfat EXVOL
      ;;
    gpt)
      truncate -s 32M "$img"
      sgdisk -o -U 8D3F6A1C-2B4E-4C5D-9E6F-7A8B9C0D1E2F \
        -n 1:2048:+8M -t 1:0700 -u 1:11111111-2222-3333-4444-555555555555 \
        -n 2:0:+4M -t 2:8300 -u 2:66666666-7777-8888-9999-AAAAAAAAAAAA \
        -n 3:0:+4M -t 3:0700 -u 3:BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF "$img" >/dev/null
      volume "$img" 2048 16384 fat16 GPTDATA
      volume "$img" 26624 8192 fat12 SECOND
      ;;
    linux)
      truncate -s 32M "$img"
      sgdisk -o -U 2C9E4B7A-5D1F-4E83-A6C2-9B0D7F3E1A55 \
        -n 1:2048:+8M -t 1:8300 -u 1:3A1B5C7D-9E2F-4A6B-8C0D-1E2F3A4B5C6D \
        -n 2:0:+8M -t 2:8300 -u 2:4B2C6D8E-0F3A-4B7C-9D1E-2F3A4B5C6D7E "$img" >/dev/null
      volume "$img" 2048 16384 fat16 LINUXFAT
      volume "$img" 18432 16384 exfat LINUXEX
      ;;
    cut)
      truncate -s 48M "$img"
      sfdisk --no-reread --no-tell-kernel -q "$img" <<'TABLE'
label: dos
label-id: 0x0badd15c
unit: sectors
start=2048, size=16384, type=6
start=18432, size=16384, type=83
start=40000, size=1000, type=83
TABLE
      volume "$img" 2048 16384 fat16 FIRST
      truncate -s $((30000 * 512)) "$img"
      ;;
    *) echo "unknown image: $name" >&2; exit 2 ;;
  esac
done
