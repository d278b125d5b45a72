#!/usr/bin/env bash
# Builds a sample memory card: a FAT32 image made with mkfs.fat and filled with mtools (no mount), with
# real photographs in a camera folder, some of them deleted, and part of the card overwritten with
# random data. Usage: make_demo_card.sh OUTPUT_DIR   (writes card.img and originals/)
set -euo pipefail
out=${1:?usage: make_demo_card.sh OUTPUT_DIR}
here=$(cd "$(dirname "$0")/../.." && pwd)
samples=$here/tests/data/raw
export MTOOLS_SKIP_CHECK=1
rm -rf "$out/originals" "$out/card.img"
mkdir -p "$out/originals"
img=$out/card.img

size_mb=${CARD_MB:-64}  # FAT32 needs at least about 34 MiB
truncate -s "${size_mb}M" "$img"
mkfs.fat -F 32 -n QUARRA-DEMO -i 20261213 --invariant "$img" >/dev/null
mmd -i "$img" ::DCIM ::DCIM/100CANON ::DCIM/101MSDCF ::Pictures

n=0
put() {  # put SAMPLE TARGET-PATH-ON-CARD
    local name=${2##*/}
    cp "$samples/$1" "$out/originals/$name"
    mcopy -i "$img" "$samples/$1" "::$2"
    n=$((n + 1))
}
put canon_exif_jfif.jpg  DCIM/100CANON/IMG_0001.JPG
put minolta_exif.jpg     DCIM/100CANON/IMG_0002.JPG
put progressive.jpg      DCIM/100CANON/IMG_0003.JPG
put jfif_small.jpg       DCIM/101MSDCF/DSC00001.JPG
put no_app_marker.jpg    DCIM/101MSDCF/DSC00002.JPG
put wallpaper.png        Pictures/Spring.png
put small.png            Pictures/Logo.png
put animated.gif         Pictures/Animation.gif
put pillow_le.tif        Pictures/Scan.tif
put v3_header.bmp        Pictures/Icon.bmp
put raw.psd              Pictures/Layers.psd

# The photographer deletes a few pictures and a whole folder.
mdel -i "$img" ::DCIM/100CANON/IMG_0002.JPG ::Pictures/Spring.png
mdeltree -i "$img" ::DCIM/101MSDCF

# Part of the card is overwritten with random data (its last eighth, where no picture lies).
dd if=/dev/urandom of="$img" bs=1M seek=$((size_mb - size_mb / 8)) count=$((size_mb / 8)) conv=notrunc status=none
echo "$n pictures written to $img; 4 of them deleted (one folder with two, and two single files)"
