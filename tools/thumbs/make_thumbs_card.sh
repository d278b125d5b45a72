#!/usr/bin/env bash
# Builds a camera card for the thumbnail tests: a 64 MiB FAT32 image (mkfs.fat + mtools, no mount) with
# three JPEG photos, a camera raw file, a HEIC picture and an MP4 clip in DCIM/100CANON; the photographer
# then deletes one photo, the raw file, the HEIC picture and the clip. Usage: make_thumbs_card.sh IMAGE
set -euo pipefail
img=${1:?usage: make_thumbs_card.sh IMAGE}
data=$(cd "$(dirname "$0")/../.." && pwd)/tests/data
export MTOOLS_SKIP_CHECK=1
rm -f "$img"
truncate -s 64M "$img"
mkfs.fat -F 32 -n THUMBS -i 20261214 --invariant "$img" >/dev/null
mmd -i "$img" ::DCIM ::DCIM/100CANON
mcopy -i "$img" "$data/raw/canon_exif_jfif.jpg" ::DCIM/100CANON/IMG_0001.JPG
mcopy -i "$img" "$data/raw/minolta_exif.jpg" ::DCIM/100CANON/IMG_0002.JPG
mcopy -i "$img" "$data/raw/progressive.jpg" ::DCIM/100CANON/IMG_0003.JPG
mcopy -i "$img" "$data/thumbs/fujifilm.raf" ::DCIM/100CANON/DSCF0004.RAF
mcopy -i "$img" "$data/thumbs/flower.heic" ::DCIM/100CANON/IMG_0005.HEIC
mcopy -i "$img" "$data/media/clip.mp4" ::DCIM/100CANON/MVI_0006.MP4
mdel -i "$img" ::DCIM/100CANON/IMG_0002.JPG ::DCIM/100CANON/DSCF0004.RAF ::DCIM/100CANON/IMG_0005.HEIC \
    ::DCIM/100CANON/MVI_0006.MP4
