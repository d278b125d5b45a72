#!/usr/bin/env bash
# Builds FAT32 camera-card images whose deleted MP4/MOV clips lie in 2 pieces, with ffmpeg,
# mkfs.fat and mtools only (no mount), plus a control card:
#   make-fragmented-clips.sh OUTDIR [PICTUREDIR]
# PICTUREDIR holds large real JPEGs (default: the pictures of the Debian package mate-backgrounds,
# fetched with apt-get download into OUTDIR/deb); the sound is bell.oga and friends of
# sound-theme-freedesktop (fetched the same way). Each clip pans a 640x480 window over a picture
# (libx264, 25 fps, 3 to 6 s); one clip in three has moov last (ffmpeg's default MP4, as cameras
# write it), one is +faststart (moov first), one is QuickTime (-f mov, moov last); every other clip
# carries an AAC track. Smaller clips of the same encoder lie between the pieces: the decoys.
#
# Images written to OUTDIR:
#   fragmented.img  each clip written into a hole (the FSInfo next-free hint reset to 0xFFFFFFFF, the
#                   hole freed by deleting a file, then the clip, larger than the hole, copied), then
#                   deleted; the clips between the pieces are kept in half of the groups, deleted in the
#                   other half
#   control.img     the same clips written whole one after the other, then deleted: nothing to join
# and OUTDIR/<image>.manifest in the format of make-fragmented-cards.sh (score-recovered.sh reads it):
#   KIND<TAB>PIECES<TAB>STATE<TAB>PATH ON THE CARD<TAB>ORIGINAL (relative to OUTDIR)
# Environment: CLUSTER_SECTORS (8: 4 KB clusters), CLIPS (12). Exit 77 when a tool is missing.
set -euo pipefail
out=$(realpath -m "$1")
src=${2:-}
spc=${CLUSTER_SECTORS:-8}
nclips=${CLIPS:-12}
for tool in mkfs.fat mcopy mmd mdel mshowfat ffmpeg dd; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC
mkdir -p "$out/deb"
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
if [ ! -d deb/sounds ]; then
  (cd deb && apt-get download sound-theme-freedesktop >/dev/null)
  dpkg-deb -x deb/sound-theme-freedesktop_*.deb deb/sroot
  mkdir -p deb/sounds
  find deb/sroot -name '*.oga' -size +20k -exec cp {} deb/sounds/ \;
fi
mapfile -t pictures < <(find "$src" -maxdepth 1 -iname '*.jpg' | sort)
mapfile -t sounds < <(find deb/sounds -name '*.oga' | sort)
[ ${#pictures[@]} -gt 0 ] && [ ${#sounds[@]} -gt 0 ] || { echo "no pictures or sounds" >&2; exit 2; }

# make_clip OUT W H SECONDS N: a clip of picture N panned, its layout by N modulo 3, sound when N is odd.
make_clip() {
  local out=$1 w=$2 h=$3 secs=$4 i=$5
  local pic=${pictures[$((i % ${#pictures[@]}))]}
  local audio=(-an) input=()
  if [ $((i % 2)) -eq 1 ]; then
    input=(-stream_loop -1 -i "${sounds[$((i % ${#sounds[@]}))]}")
    audio=(-map 0:v -map 1:a -c:a aac -b:a 96k -ac 2)
  fi
  local layout=()
  case $((i % 3)) in
    1) layout=(-movflags +faststart -f mp4) ;;
    2) layout=(-f mov) ;;
    *) layout=(-f mp4) ;;
  esac
  ffmpeg -hide_banner -loglevel error -y -loop 1 -i "$pic" "${input[@]}" \
    -vf "scale=1600:-2,crop=$w:$h:'t*40':'t*25',format=yuv420p" -t "$secs" -r 25 \
    -c:v libx264 -preset veryfast -crf 26 -g 25 "${audio[@]}" \
    -map_metadata -1 -fflags +bitexact -flags +bitexact "${layout[@]}" "$out"
}

mkdir -p files
ext_of() { if [ $(($1 % 3)) -eq 2 ]; then echo MOV; else echo MP4; fi; }
for ((g = 0; g < nclips; g++)); do
  t=$(printf 'files/CLIP%04d.%s' $((100 + g)) "$(ext_of "$g")")
  [ -f "$t" ] || make_clip "$t" 640 480 $((3 + g % 4)) "$g"
  b=$(printf 'files/SHRT%04d.%s' $((500 + g)) "$(ext_of $((g + 1)))")
  [ -f "$b" ] || make_clip "$b" 320 240 2 $((g + 1))
done

bytes() { stat -c %s "$1"; }
cluster=$((spc * 512))
sectors=$(((66000 * spc) + 8192))
reset_hint() { printf '\xff\xff\xff\xff' | dd of="$1" bs=1 seek=$((0x3EC)) conv=notrunc status=none; }
runs_of() { mshowfat -i "$1" "$2" | grep -o '<[0-9-]*>' | wc -l; }
dir=::/DCIM/100VIDEO
seed=4242
rnd() { seed=$(((seed * 1103515245 + 12345) % 2147483648)); echo $(((seed / 65536) % $1)); }

img=fragmented.img
rm -f "$img" "$img.manifest"
mkfs.fat --invariant -F 32 -s "$spc" -n CARD -C "$img" $((sectors / 2)) >/dev/null
mmd -i "$img" ::/DCIM "$dir"
# A hole of 20% to 80% of each clip, and a short clip behind it.
for ((g = 0; g < nclips; g++)); do
  t=$(printf 'files/CLIP%04d.%s' $((100 + g)) "$(ext_of "$g")")
  share=$(($(bytes "$t") / cluster * (20 + $(rnd 60)) / 100)); [ "$share" -lt 1 ] && share=1
  head -c $((share * cluster)) /dev/zero > hole.dat
  mcopy -i "$img" hole.dat "$(printf '::/HOLE%02d.DAT' "$g")"
  b=$(printf 'files/SHRT%04d.%s' $((500 + g)) "$(ext_of $((g + 1)))")
  mcopy -i "$img" "$b" "$dir/${b#files/}"
done
rm -f hole.dat
for ((g = 0; g < nclips; g++)); do
  t=$(printf 'files/CLIP%04d.%s' $((100 + g)) "$(ext_of "$g")")
  mdel -i "$img" "$(printf '::/HOLE%02d.DAT' "$g")"
  reset_hint "$img"
  mcopy -i "$img" "$t" "$dir/${t#files/}"
  echo -e "target\t$(runs_of "$img" "$dir/${t#files/}")\tdeleted\t/DCIM/100VIDEO/${t#files/}\t$t" >> "$img.manifest"
done
for ((g = 0; g < nclips; g++)); do
  t=$(printf 'files/CLIP%04d.%s' $((100 + g)) "$(ext_of "$g")")
  mdel -i "$img" "$dir/${t#files/}"
  b=$(printf 'files/SHRT%04d.%s' $((500 + g)) "$(ext_of $((g + 1)))")
  state=live
  if [ $((g % 2)) -eq 1 ]; then state=deleted; mdel -i "$img" "$dir/${b#files/}"; fi
  echo -e "between\t1\t$state\t/DCIM/100VIDEO/${b#files/}\t$b" >> "$img.manifest"
done

img=control.img
rm -f "$img" "$img.manifest"
mkfs.fat --invariant -F 32 -s "$spc" -n CARD -C "$img" $((sectors / 2)) >/dev/null
mmd -i "$img" ::/DCIM "$dir"
for ((g = 0; g < nclips; g++)); do
  t=$(printf 'files/CLIP%04d.%s' $((100 + g)) "$(ext_of "$g")")
  mcopy -i "$img" "$t" "$dir/${t#files/}"
  b=$(printf 'files/SHRT%04d.%s' $((500 + g)) "$(ext_of $((g + 1)))")
  mcopy -i "$img" "$b" "$dir/${b#files/}"
done
for ((g = 0; g < nclips; g++)); do
  t=$(printf 'files/CLIP%04d.%s' $((100 + g)) "$(ext_of "$g")")
  echo -e "target\t$(runs_of "$img" "$dir/${t#files/}")\tdeleted\t/DCIM/100VIDEO/${t#files/}\t$t" >> "$img.manifest"
  mdel -i "$img" "$dir/${t#files/}"
  b=$(printf 'files/SHRT%04d.%s' $((500 + g)) "$(ext_of $((g + 1)))")
  state=live
  if [ $((g % 2)) -eq 1 ]; then state=deleted; mdel -i "$img" "$dir/${b#files/}"; fi
  echo -e "between\t1\t$state\t/DCIM/100VIDEO/${b#files/}\t$b" >> "$img.manifest"
done
echo "built fragmented.img control.img in $out" >&2
