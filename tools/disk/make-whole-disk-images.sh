#!/usr/bin/env bash
# Builds whole-disk test images with the real tools into OUTDIR: an MBR or GPT disk holding one FAT32,
# NTFS or exFAT volume that starts at sector 2048, with real pictures on it, some of them deleted.
#   make-whole-disk-images.sh OUTDIR [mbr-fat32|mbr-ntfs|mbr-exfat|gpt-fat32|gpt-ntfs|gpt-exfat]...
# For each image NAME it writes OUTDIR/NAME.img and OUTDIR/NAME.manifest, one file a line:
#   STATE<TAB>PATH ON THE VOLUME<TAB>ORIGINAL (relative to OUTDIR)<TAB>MTIME (seconds since 1970)
# STATE is live or deleted; nothing is written after the deletions, so every deleted file keeps its bytes.
# Each volume is built in a file of its own (FAT with mtools, NTFS through ntfs-3g, exFAT through
# exfat-fuse on a loop device: the kernel here has none of these drivers), then copied into the disk.
# Its boot sector says where the partition starts (FAT/NTFS hidden sectors, exFAT PartitionOffset), as
# Windows writes it. When Sleuth Kit is installed, every manifest line is checked against fls and icat.
# Exits 77 when a tool, root, loop devices or FUSE are missing.
set -euo pipefail
out=$(realpath "${1:?usage: make-whole-disk-images.sh OUTDIR [NAME]...}"); shift
[ $# -gt 0 ] || set -- mbr-fat32 mbr-ntfs mbr-exfat gpt-fat32 gpt-ntfs gpt-exfat
here=$(cd "$(dirname "$0")/../.." && pwd)
samples=$here/tests/data/raw
for tool in sfdisk sgdisk mkfs.fat mcopy mmd mdel mkntfs ntfs-3g mkfs.exfat mount.exfat-fuse losetup fusermount \
            mountpoint python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
[ -w /dev/loop-control ] && [ -w /dev/fuse ] || { echo "needs root, loop devices and FUSE" >&2; exit 77; }
fake=""
for lib in /usr/lib/*/faketime/libfaketimeMT.so.1; do [ -e "$lib" ] && { fake=$lib; break; }; done
[ -n "$fake" ] || { echo "missing libfaketimeMT (package faketime)" >&2; exit 77; }
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC
start=2048
mkdir -p "$out/files"
cd "$out"

# Everything mounted or attached is released on any exit.
mnt=""; loop=""; daemon=""; vol=""
release() {
  if [ -n "$mnt" ]; then
    if mountpoint -q "$mnt"; then
      fusermount -u "$mnt" 2>/dev/null || true
    elif [ -n "$daemon" ]; then
      kill "$daemon" 2>/dev/null || true  # it never mounted: nothing to unmount, nothing to wait for
    fi
    # The daemon finishes its writes after the unmount: wait for it before the volume file is read.
    if [ -n "$daemon" ]; then wait "$daemon" 2>/dev/null || true; fi
    rmdir "$mnt" 2>/dev/null || true
  fi
  [ -n "$loop" ] && { losetup -d "$loop" 2>/dev/null || true; }
  mnt=""; loop=""; daemon=""
}
trap 'release; if [ -n "$vol" ]; then rm -f "$vol"; fi' EXIT

# The pictures (real files from Debian packages, see tests/data/README), each with a fixed, even mtime
# (exFAT and FAT keep two-second steps). Sizes: 525 B to 525 KiB, most larger than one cluster.
stamp=1700000000
declare -A original
for sample in canon_exif_jfif.jpg minolta_exif.jpg progressive.jpg no_app_marker.jpg jfif_small.jpg wallpaper.png \
              small.png; do
  cp "$samples/$sample" "files/$sample"
  stamp=$((stamp + 86400 + 3602))
  touch -d "@$stamp" "files/$sample"
  original[$sample]=files/$sample
done
# STATE PATH SAMPLE: what every volume holds. On FAT the IMG_ names are short entries alone (deleted, they
# lose their first character); the others get long names, since a lower-case 8.3 name would be kept only
# in the case bits of its short entry, which the FAT reader does not read.
content() {
  cat <<'LIST'
live	/DCIM/100TEST/IMG_0001.JPG	canon_exif_jfif.jpg
deleted	/DCIM/100TEST/IMG_0002.JPG	minolta_exif.jpg
deleted	/DCIM/100TEST/IMG_0003.JPG	progressive.jpg
live	/DCIM/100TEST/IMG_0004.JPG	no_app_marker.jpg
deleted	/DCIM/100TEST/Small sample.jpg	jfif_small.jpg
deleted	/Spring wallpaper.png	wallpaper.png
live	/Camera logo.png	small.png
LIST
}
write_manifest() {  # write_manifest NAME
  : > "$1.manifest"
  while IFS=$'\t' read -r state path sample; do
    printf '%s\t%s\t%s\t%s\n' "$state" "$path" "${original[$sample]}" "$(stat -c %Y "${original[$sample]}")" \
      >> "$1.manifest"
  done < <(content)
}

# FAT: mtools straight into the volume file, its clock frozen for the creation times.
fill_fat() {  # fill_fat VOL
  LD_PRELOAD=$fake FAKETIME="2024-05-01 12:00:00" NO_FAKE_STAT=1 mmd -i "$1" ::/DCIM ::/DCIM/100TEST
  while IFS=$'\t' read -r _ path sample; do
    LD_PRELOAD=$fake FAKETIME="2024-05-01 12:00:00" NO_FAKE_STAT=1 mcopy -m -i "$1" "${original[$sample]}" "::$path"
  done < <(content)
  while IFS=$'\t' read -r state path _; do
    if [ "$state" = deleted ]; then mdel -i "$1" "::$path"; fi
  done < <(content)
}

# mount_fuse DEVICE KIND: a FUSE daemon kept in the foreground, so that release can wait for it.
mount_fuse() {
  mnt=$(mktemp -d "$out/mnt.XXXXXX")
  case $2 in
    ntfs) LD_PRELOAD=$fake FAKETIME="2024-05-01 12:00:00" ntfs-3g -o no_detach "$1" "$mnt" >/dev/null 2>&1 & ;;
    exfat) LD_PRELOAD=$fake FAKETIME="2024-05-01 12:00:00" mount.exfat-fuse -d "$1" "$mnt" >/dev/null 2>&1 & ;;
  esac
  daemon=$!
  for _ in $(seq 100); do mountpoint -q "$mnt" && return 0; sleep 0.1; done
  echo "the $2 FUSE daemon did not mount $1" >&2
  exit 1
}
fill_mounted() {
  mkdir -p "$mnt/DCIM/100TEST"
  while IFS=$'\t' read -r _ path sample; do
    cp "${original[$sample]}" "$mnt$path"
    # Both times from the mtime: reading the original has moved its access time.
    touch -d "@$(stat -c %Y "${original[$sample]}")" "$mnt$path"
  done < <(content)
  sync
  while IFS=$'\t' read -r state path _; do
    if [ "$state" = deleted ]; then rm "$mnt$path"; fi
  done < <(content)
  release
}

# exFAT as Windows writes it on a partition: PartitionOffset set, a fixed serial, boot checksums redone.
patch_exfat() {  # patch_exfat VOL
  python3 - "$1" "$start" <<'PY'
import struct, sys
path, offset = sys.argv[1], int(sys.argv[2])
with open(path, 'r+b') as f:
    region = bytearray(f.read(12 * 512))
    struct.pack_into('<Q', region, 64, offset)
    struct.pack_into('<I', region, 100, 0x51A2B3C4)
    s = 0
    for i, b in enumerate(region[:11 * 512]):
        if i not in (106, 107, 112):
            s = (((s << 31) | (s >> 1)) + b) & 0xFFFFFFFF
    region[11 * 512:] = struct.pack('<I', s) * 128
    f.seek(0); f.write(region)
    f.seek(12 * 512); f.write(region)
PY
}
# NTFS: a fixed serial in the boot sector and in its copy in the last sector.
patch_ntfs() {  # patch_ntfs VOL
  local sectors=$(($(stat -c %s "$1") / 512))
  for at in 0 $((sectors - 1)); do
    printf '\xc4\xb3\xa2\x51\x10\x32\x54\x76' | dd of="$1" bs=1 seek=$((at * 512 + 0x48)) conv=notrunc status=none
  done
}

build() {  # build NAME
  local name=$1 table=${1%%-*} kind=${1#*-} count mbrtype
  case $kind in
    fat32) count=81920; mbrtype=c ;;  # 40 MiB: more than 65525 clusters of 512 bytes
    ntfs|exfat) count=32768; mbrtype=7 ;;
    *) echo "unknown image: $name" >&2; exit 2 ;;
  esac
  local img=$name.img
  vol=$(mktemp "$out/vol.XXXXXX")
  rm -f "$img"
  truncate -s $((count * 512)) "$vol"
  case $kind in
    fat32)
      mkfs.fat --invariant -F 32 -s 1 -S 512 -h "$start" -i 20240501 -n WHOLEDISK "$vol" >/dev/null
      fill_fat "$vol" ;;
    ntfs)
      mkntfs -F -Q -q -T -c 4096 -s 512 -p "$start" -L WholeDisk "$vol" >/dev/null 2>&1
      patch_ntfs "$vol"
      mount_fuse "$vol" ntfs; fill_mounted ;;
    exfat)
      mkfs.exfat -c 4K -L WHOLEDISK "$vol" >/dev/null
      patch_exfat "$vol"
      loop=$(losetup -f --show "$vol")
      mount_fuse "$loop" exfat; fill_mounted ;;
  esac
  truncate -s $(((start + count + start) * 512)) "$img"
  case $table in
    mbr)
      printf 'label: dos\nlabel-id: 0x2a5e7c01\nunit: sectors\nstart=%d, size=%d, type=%s\n' "$start" "$count" "$mbrtype" |
        sfdisk --no-reread --no-tell-kernel -q "$img" >/dev/null ;;
    gpt)
      sgdisk -o -U 3C1D5E7F-8A9B-4C0D-9E1F-2A3B4C5D6E70 -n "1:$start:$((start + count - 1))" -t 1:0700 \
        -u 1:9F8E7D6C-5B4A-4938-8271-605F4E3D2C1B "$img" >/dev/null ;;
    *) echo "unknown image: $name" >&2; exit 2 ;;
  esac
  dd if="$vol" of="$img" bs=512 seek="$start" conv=notrunc,sparse status=none
  rm -f "$vol"; vol=""
  write_manifest "$name"
}

# check NAME: every manifest line is listed by Sleuth Kit in its state, and icat gives the original's bytes.
# A deleted FAT short name has lost its first character, so there only the rest of the name must match.
check() {
  python3 - "$1.img" "$start" "$1.manifest" <<'PY'
import re, subprocess, sys
img, start, manifest = sys.argv[1], sys.argv[2], sys.argv[3]
listing = subprocess.run(['fls', '-r', '-p', '-o', start, img], check=True, capture_output=True, text=True).stdout
entries = []
for line in listing.splitlines():
    m = re.match(r'^\S+ (\* )?([0-9-]+)(\([^)]*\))?:\t(.*)$', line)
    if m: entries.append((m.group(1) is not None, m.group(2), m.group(4)))
def same(listed, wanted, deleted):
    if listed == wanted: return True
    head, _, name = wanted.rpartition('/')
    lhead, _, lname = listed.rpartition('/')
    return deleted and head == lhead and len(name) == len(lname) and name[1:] == lname[1:]
for line in open(manifest, encoding='utf-8'):
    state, path, original, _ = line.rstrip('\n').split('\t')
    deleted = state == 'deleted'
    found = [e for e in entries if e[0] == deleted and same(e[2], path.lstrip('/'), deleted)]
    if not found: sys.exit(f'{img}: {state} {path} is not listed by fls')
    data = subprocess.run(['icat', '-o', start, img, found[0][1]], check=True, capture_output=True).stdout
    if data != open(original, 'rb').read(): sys.exit(f'{img}: icat of {path} differs from {original}')
PY
}

for name in "$@"; do
  build "$name"
  if command -v fls >/dev/null && command -v icat >/dev/null; then check "$name"; fi
done
