#!/usr/bin/env bash
# Builds a FAT32 card image holding COUNT camera photos (the twelve nature photos of mate-backgrounds,
# 1280x1024 to 2560x1920, repeated under camera names) in DCIM/100CANON, all of them then deleted (a
# card emptied by mistake: the session's quick read lists every photo).
# mkfs.fat + mtools, no mount. Usage: make_photo_card.sh OUTPUT_DIR [COUNT]   (writes OUTPUT_DIR/card.img)
set -euo pipefail
out=${1:?usage: make_photo_card.sh OUTPUT_DIR [COUNT]}
count=${2:-2000}
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download mate-backgrounds >/dev/null && dpkg-deb -x mate-backgrounds_*.deb root)
mapfile -t photos < <(ls "$work"/root/usr/share/backgrounds/mate/nature/*.jpg)
mkdir -p "$work/card" "$out"
total=0
for ((i = 1; i <= count; i++)); do
  src=${photos[$(((i - 1) % ${#photos[@]}))]}
  name=$(printf 'IMG_%04d.JPG' "$i")
  ln -s "$src" "$work/card/$name"
  total=$((total + $(stat -c %s "$src")))
done
img=$out/card.img
rm -f "$img"
truncate -s $((total / 1048576 * 11 / 10 + 64))M "$img"
mkfs.fat -F 32 -n PHOTOS -i 20261214 --invariant "$img" >/dev/null
mmd -i "$img" ::DCIM ::DCIM/100CANON
mcopy -i "$img" "$work"/card/* ::DCIM/100CANON/
for ((i = 1; i <= count; i++)); do printf '::DCIM/100CANON/IMG_%04d.JPG\n' "$i"; done | xargs mdel -i "$img"
echo "$img"
