#!/usr/bin/env bash
# Builds small FAT test volumes with the real tools (mkfs.fat, mtools; no mount) into OUTDIR.
#   make-fat-images.sh OUTDIR [fat12|fat16|fat32|mbr16|zeroed32|reformat16]...
# For each image NAME it writes OUTDIR/NAME.img and OUTDIR/NAME.manifest; the manifest lists one file a line:
#   STATE<TAB>PATH ON THE VOLUME<TAB>ORIGINAL (relative to OUTDIR)<TAB>MTIME (seconds since 1970)
# STATE is live, deleted (clusters not reused: bytes must come back), namedonly (must be found by name only),
# lostdir (lives in a sub-directory whose parent is gone: found by name and bytes below a made-up folder).
set -euo pipefail
out=$1; shift
[ $# -gt 0 ] || set -- fat12 fat16 fat32 mbr16 zeroed32 reformat16
for tool in mkfs.fat mcopy mmd mdel mdeltree; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$out/files"
cd "$out"

# mtools stamps creation times with the clock: freeze it where faketime exists.
fake=""
for lib in /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 /usr/lib/*/faketime/libfaketime.so.1; do
  [ -e "$lib" ] && { fake=$lib; break; }
done
mt() {
  if [ -n "$fake" ]; then LD_PRELOAD=$fake FAKETIME="2024-05-01 12:00:00" NO_FAKE_STAT=1 "$@"; else "$@"; fi
}

stamp=1700000000
# make_file ORIGINAL SIZE: random bytes behind a JPEG-like header, with a fixed, distinct mtime.
make_file() {
  mkdir -p "$(dirname "$1")"
  { printf '\xff\xd8\xff\xe1'; head -c "$(($2 - 4))" /dev/urandom; } > "$1"
  stamp=$((stamp + 86400 + 3602))
  touch -d "@$stamp" "$1"
}
# put IMG NAME STATE VOLPATH SIZE: create an original and copy it onto the volume, times kept.
put() {
  local img=$1 name=$2 state=$3 path=$4 size=$5
  local orig="files/$name$path"
  make_file "$orig" "$size"
  mt mcopy -m -i "$img" "$orig" "::$path"
  printf '%s\t%s\t%s\t%s\n' "$state" "$path" "$orig" "$(stat -c %Y "$orig")" >> "$name.manifest"
}
set_state() {  # set_state NAME VOLPATH STATE
  local tmp; tmp=$(mktemp)
  awk -F'\t' -v OFS='\t' -v p="$2" -v s="$3" '$2 == p { $1 = s } { print }' "$1.manifest" > "$tmp"
  mv "$tmp" "$1.manifest"
}

# fill IMG NAME SCALE: the common content; SCALE divides the photo sizes for small volumes.
fill() {
  local img=$1 name=$2 k=$3
  : > "$name.manifest"
  put "$img" "$name" live /README.TXT 700
  put "$img" "$name" live "/Long file name with spaces.txt" 5000
  put "$img" "$name" live "/Ünïcødé фото.jpg" $((30000 / k))
  mt mmd -i "$img" ::/DCIM ::/DCIM/100CANON ::/Docs ::/Docs/Nested ::/Docs/Nested/Deeper "::/Trip folder"
  for i in 1 2 3 4 5 6; do put "$img" "$name" live "/DCIM/100CANON/IMG_000$i.JPG" $(((20000 + i * 7000) / k)); done
  put "$img" "$name" live /DCIM/100CANON/holiday_beach.jpg $((25000 / k))
  put "$img" "$name" live /Docs/Nested/Deeper/NOTES.TXT 1500
  put "$img" "$name" live "/Trip folder/day one.jpg" $((18000 / k))
  put "$img" "$name" live "/Trip folder/DAY2.JPG" $((15000 / k))
  mt mcopy -i "$img" /dev/null ::/Docs/EMPTY.DAT
  printf 'live\t/Docs/EMPTY.DAT\t-\t-\n' >> "$name.manifest"
}
# Deletions come last, so no later copy reuses the freed clusters.
delete_some() {
  local img=$1 name=$2
  mt mdel -i "$img" ::/DCIM/100CANON/IMG_0003.JPG ::/DCIM/100CANON/holiday_beach.jpg "::/Long file name with spaces.txt"
  mt mdeltree -i "$img" "::/Trip folder"
  for p in /DCIM/100CANON/IMG_0003.JPG /DCIM/100CANON/holiday_beach.jpg "/Long file name with spaces.txt" \
           "/Trip folder/day one.jpg" "/Trip folder/DAY2.JPG"; do
    set_state "$name" "$p" deleted
  done
}

# mtools takes new clusters from the FSInfo next-free hint; clearing it sends the next file into the first hole.
clear_hint() { printf '\xff\xff\xff\xff' | dd of="$1" bs=1 seek=$((0x3EC)) conv=notrunc status=none; }
fragment() {  # fragment IMG NAME: one live and one deleted file in two pieces each
  local img=$1 name=$2
  put "$img" "$name" live /HOLE1.BIN 6144
  put "$img" "$name" live /WALL1.BIN 3000
  put "$img" "$name" live /HOLE2.BIN 4096
  put "$img" "$name" live /WALL2.BIN 3000
  mt mdel -i "$img" ::/HOLE1.BIN ::/HOLE2.BIN
  sed -i '/HOLE[12].BIN/d' "$name.manifest"
  clear_hint "$img"
  put "$img" "$name" live /FRAGMENTED.BIN 9000    # 6144 in the first hole, the rest after WALL2
  clear_hint "$img"
  put "$img" "$name" live /frag_deleted.bin 8000  # 4096 in the second hole, the rest further on
}

build() {
  local name=$1
  rm -f "$name.img" "$name.manifest"
  case $name in
  fat12)
    mkfs.fat --invariant -F 12 -r 224 -s 2 -n CARD12 -C "$name.img" 1440 >/dev/null
    fill "$name.img" "$name" 4; delete_some "$name.img" "$name" ;;
  fat16)
    mkfs.fat --invariant -F 16 -s 2 -n CARD16 -C "$name.img" 8192 >/dev/null
    fill "$name.img" "$name" 1; delete_some "$name.img" "$name" ;;
  fat32)
    mkfs.fat --invariant -F 32 -s 1 -n "CANON EOS" -C "$name.img" 40000 >/dev/null
    fill "$name.img" "$name" 1; fragment "$name.img" "$name"; delete_some "$name.img" "$name"
    mt mdel -i "$name.img" ::/frag_deleted.bin
    set_state "$name" /frag_deleted.bin namedonly ;;
  mbr16)
    mkfs.fat --invariant -F 16 -s 2 -h 2048 -n PART16 -C vol16.tmp 8192 >/dev/null
    fill vol16.tmp "$name" 1; delete_some vol16.tmp "$name"
    truncate -s $(((2048 + 16384 + 100) * 512)) "$name.img"
    printf 'label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=6\n' | sfdisk -q "$name.img" >/dev/null
    dd if=vol16.tmp of="$name.img" bs=512 seek=2048 conv=notrunc,sparse status=none
    rm -f vol16.tmp ;;
  zeroed32)
    mkfs.fat --invariant -F 32 -s 1 -n ZEROED -C "$name.img" 40000 >/dev/null
    fill "$name.img" "$name" 1; delete_some "$name.img" "$name"
    # Boot sector and the whole first FAT gone; the backup boot sector and the second FAT remain.
    local fat1; fat1=$(od -An -tu4 -j36 -N4 "$name.img" | tr -d ' ')
    dd if=/dev/zero of="$name.img" bs=512 count=1 conv=notrunc status=none
    dd if=/dev/zero of="$name.img" bs=512 seek=32 count="$fat1" conv=notrunc status=none ;;
  reformat16)
    mkfs.fat --invariant -F 16 -s 2 -n OLDCARD -C "$name.img" 8192 >/dev/null
    fill "$name.img" "$name" 1; delete_some "$name.img" "$name"
    mkfs.fat --invariant -F 16 -s 2 -n NEWCARD "$name.img" >/dev/null
    : > "$name.manifest.new"
    # Only the contents of the old sub-directories survive; the new volume gets one file over the old first clusters.
    awk -F'\t' -v OFS='\t' '$1 == "live" && $2 ~ /^\/DCIM\// { $1 = "lostdir"; print }' "$name.manifest" \
      > "$name.manifest.new"
    mv "$name.manifest.new" "$name.manifest"
    put "$name.img" "$name" live /NEW.TXT 3000 ;;
  *) echo "unknown image $name" >&2; exit 2 ;;
  esac
}

for name in "$@"; do build "$name"; done
