#!/usr/bin/env bash
# Builds FAT32 camera-card images whose deleted JPEGs lie in 2, 3 and 4 pieces, with mkfs.fat and
# mtools only (no mount), plus the controls:
#   make-fragmented-cards.sh OUTDIR [SRCDIR]
# SRCDIR holds large real JPEGs (default: the pictures of the Debian package mate-backgrounds, fetched
# with apt-get download into OUTDIR/deb). Distinct camera-sized pictures are cut from them with
# jpegtran (lossless crops, standard Huffman tables as a camera writes them; every third one with
# restart markers), so the pictures between the pieces decode with the same tables: the decoys a
# join must tell apart.
#
# Images written to OUTDIR:
#   fragmented.img  pictures written into holes (the FSInfo next-free hint reset to 0xFFFFFFFF, holes
#                   freed by deleting files, then a picture larger than the hole copied), then deleted;
#                   the pictures between the pieces are kept in half of the groups and deleted in the other
#   formatted.img   the same card quick-formatted (mkfs.fat over it): every chain is gone
#   control.img     the same pictures written whole one after the other, then deleted: nothing to join
# and OUTDIR/<image>.manifest, one file a line:
#   KIND<TAB>PIECES<TAB>STATE<TAB>PATH ON THE CARD<TAB>ORIGINAL (relative to OUTDIR)
# KIND is target (a picture to bring back whole), between (a picture between two pieces) or photo;
# PIECES is the number of runs of its cluster chain as mshowfat printed it before the deletion.
# Environment: CLUSTER_SECTORS (8: 4 KB clusters), TWO, THREE, FOUR (pictures of each kind: 20, 10, 10).
# Exit 77 when a tool is missing.
set -euo pipefail
out=$(realpath -m "$1")
src=${2:-}
spc=${CLUSTER_SECTORS:-8}
n2=${TWO:-20} n3=${THREE:-10} n4=${FOUR:-10}
for tool in mkfs.fat mcopy mmd mdel mshowfat jpegtran dd; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC
mkdir -p "$out"
cd "$out"

if [ -z "$src" ]; then
  src=$out/deb/pictures
  if [ ! -d "$src" ]; then
    mkdir -p deb/pictures
    (cd deb && apt-get download mate-backgrounds >/dev/null)
    dpkg-deb -x deb/mate-backgrounds_*.deb deb/root
    find deb/root -name '*.jpg' -size +900k -exec cp {} deb/pictures/ \;
  fi
fi
mapfile -t sources < <(find "$src" -maxdepth 1 -iname '*.jpg' -size +900k | sort)
[ ${#sources[@]} -gt 0 ] || { echo "no JPEGs above 900 KB in $src" >&2; exit 2; }

# A deterministic sequence: rnd N prints 0..N-1.
seed=12345
rnd() { seed=$(((seed * 1103515245 + 12345) % 2147483648)); echo $(((seed / 65536) % $1)); }

# pick_crop OUT W H N: a lossless crop of W x H from source N modulo the list, at a varying place.
dims() { file -b "$1" | grep -o '[0-9]\{3,5\}x[0-9]\{3,5\}' | tail -1; }
pick_crop() {
  local out=$1 w=$2 h=$3 i=$4
  local s=${sources[$((i % ${#sources[@]}))]}
  local d sw sh x y
  d=$(dims "$s"); sw=${d%x*}; sh=${d#*x}
  [ "$w" -gt "$sw" ] && w=$((sw / 16 * 16))
  [ "$h" -gt "$sh" ] && h=$((sh / 16 * 16))
  x=$(( $(rnd $((sw - w + 1))) / 16 * 16 )); y=$(( $(rnd $((sh - h + 1))) / 16 * 16 ))
  local restart=()
  [ $((i % 3)) -eq 2 ] && restart=(-restart 2)
  jpegtran -copy none "${restart[@]}" -crop "${w}x${h}+${x}+${y}" -outfile "$out" "$s"
}

mkdir -p files
# Target pictures (the ones to fragment) and pictures that come between their pieces.
total=$((n2 + n3 + n4))
pieces_of() { if [ "$1" -lt "$n2" ]; then echo 2; elif [ "$1" -lt $((n2 + n3)) ]; then echo 3; else echo 4; fi; }
for ((g = 0; g < total; g++)); do
  t=$(printf 'files/IMG_%04d.JPG' $((100 + g)))
  [ -f "$t" ] || pick_crop "$t" $((960 + 64 * $(rnd 8))) $((720 + 48 * $(rnd 8))) "$g"
  k=$(pieces_of "$g")
  for ((j = 1; j < k; j++)); do
    b=$(printf 'files/IMG_%04d.JPG' $((500 + g * 4 + j)))
    [ -f "$b" ] || pick_crop "$b" $((320 + 64 * $(rnd 6))) $((240 + 48 * $(rnd 6))) $((g + j + 1))
  done
done

bytes() { stat -c %s "$1"; }
cluster=$((spc * 512))
sectors=$(((66000 * spc) + 8192))
reset_hint() { printf '\xff\xff\xff\xff' | dd of="$1" bs=1 seek=$((0x3EC)) conv=notrunc status=none; }
runs_of() { mshowfat -i "$1" "$2" | grep -o '<[0-9-]*>' | wc -l; }
dir=::/DCIM/100PHOTO

# fragmented.img
img=fragmented.img
rm -f "$img" "$img.manifest"
mkfs.fat --invariant -F 32 -s "$spc" -n CARD -C "$img" $((sectors / 2)) >/dev/null
mmd -i "$img" ::/DCIM "$dir"
seed=777
# Holes and the pictures between them, group after group.
for ((g = 0; g < total; g++)); do
  t=$(printf 'files/IMG_%04d.JPG' $((100 + g)))
  k=$(pieces_of "$g"); size=$(bytes "$t"); left=$((size / cluster))
  for ((j = 1; j < k; j++)); do
    # Each hole takes a share of what is left, so the picture overflows every one of them.
    share=$((left * (20 + $(rnd 40)) / 100)); [ "$share" -lt 1 ] && share=1
    left=$((left - share))
    head -c $((share * cluster)) /dev/zero > hole.dat
    mcopy -i "$img" hole.dat "$(printf '::/HOLE%02d_%d.DAT' "$g" "$j")"
    b=$(printf 'files/IMG_%04d.JPG' $((500 + g * 4 + j)))
    mcopy -i "$img" "$b" "$dir/${b#files/}"
  done
done
rm -f hole.dat
# Each picture into its group's holes: the hint says "unknown", so mtools allocates from the start.
for ((g = 0; g < total; g++)); do
  t=$(printf 'files/IMG_%04d.JPG' $((100 + g)))
  k=$(pieces_of "$g")
  for ((j = 1; j < k; j++)); do mdel -i "$img" "$(printf '::/HOLE%02d_%d.DAT' "$g" "$j")"; done
  reset_hint "$img"
  mcopy -i "$img" "$t" "$dir/${t#files/}"
  echo -e "target\t$(runs_of "$img" "$dir/${t#files/}")\tdeleted\t/DCIM/100PHOTO/${t#files/}\t$t" >> "$img.manifest"
done
# A few whole pictures behind them, one of them deleted.
for i in 0 1 2; do
  p=$(printf 'files/IMG_%04d.JPG' $((900 + i)))
  [ -f "$p" ] || pick_crop "$p" 800 600 $((i + 7))
  mcopy -i "$img" "$p" "$dir/${p#files/}"
done
for ((g = 0; g < total; g++)); do
  t=$(printf 'files/IMG_%04d.JPG' $((100 + g)))
  mdel -i "$img" "$dir/${t#files/}"
  k=$(pieces_of "$g")
  for ((j = 1; j < k; j++)); do
    b=$(printf 'files/IMG_%04d.JPG' $((500 + g * 4 + j)))
    state=live
    if [ $((g % 2)) -eq 1 ]; then state=deleted; mdel -i "$img" "$dir/${b#files/}"; fi
    echo -e "between\t1\t$state\t/DCIM/100PHOTO/${b#files/}\t$b" >> "$img.manifest"
  done
done
mdel -i "$img" "$dir/IMG_0901.JPG"
echo -e "photo\t1\tlive\t/DCIM/100PHOTO/IMG_0900.JPG\tfiles/IMG_0900.JPG" >> "$img.manifest"
echo -e "photo\t1\tdeleted\t/DCIM/100PHOTO/IMG_0901.JPG\tfiles/IMG_0901.JPG" >> "$img.manifest"
echo -e "photo\t1\tlive\t/DCIM/100PHOTO/IMG_0902.JPG\tfiles/IMG_0902.JPG" >> "$img.manifest"

# formatted.img: the same card after a quick format.
cp --sparse=always fragmented.img formatted.img
mkfs.fat --invariant -F 32 -s "$spc" -n CARD formatted.img >/dev/null
sed -e 's/\tlive\t/\tformatted\t/' -e 's/\tdeleted\t/\tformatted\t/' fragmented.img.manifest > formatted.img.manifest

# control.img: the same pictures written whole, one after the other.
img=control.img
rm -f "$img" "$img.manifest"
mkfs.fat --invariant -F 32 -s "$spc" -n CARD -C "$img" $((sectors / 2)) >/dev/null
mmd -i "$img" ::/DCIM "$dir"
for ((g = 0; g < total; g++)); do
  t=$(printf 'files/IMG_%04d.JPG' $((100 + g)))
  mcopy -i "$img" "$t" "$dir/${t#files/}"
  k=$(pieces_of "$g")
  for ((j = 1; j < k; j++)); do
    b=$(printf 'files/IMG_%04d.JPG' $((500 + g * 4 + j)))
    mcopy -i "$img" "$b" "$dir/${b#files/}"
  done
done
for ((g = 0; g < total; g++)); do
  t=$(printf 'files/IMG_%04d.JPG' $((100 + g)))
  echo -e "target\t$(runs_of "$img" "$dir/${t#files/}")\tdeleted\t/DCIM/100PHOTO/${t#files/}\t$t" >> "$img.manifest"
  mdel -i "$img" "$dir/${t#files/}"
  k=$(pieces_of "$g")
  for ((j = 1; j < k; j++)); do
    b=$(printf 'files/IMG_%04d.JPG' $((500 + g * 4 + j)))
    state=live
    if [ $((g % 2)) -eq 1 ]; then state=deleted; mdel -i "$img" "$dir/${b#files/}"; fi
    echo -e "between\t1\t$state\t/DCIM/100PHOTO/${b#files/}\t$b" >> "$img.manifest"
  done
done
echo "built fragmented.img formatted.img control.img in $out" >&2
