#!/bin/sh
# Rebuilds tests/data/thumbs (see tests/data/README): a HEIC made with heif-enc (libheif-examples) from
# a picture of tests/data/raw, and a small camera raw file from libimage-exiftool-perl's source package
# (its test images). Downloads go to a scratch folder only; apt needs a deb-src line, given privately.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/data/thumbs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
heif-enc -q 50 -o "$out/flower.heic" "$root/tests/data/raw/progressive.jpg"

echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$work/sources.list"
apt_private() {
    apt-get -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" "$@"
}
apt_private update >/dev/null
(cd "$work/src" && apt_private source --download-only libimage-exiftool-perl >/dev/null && tar xf ./*.orig.tar.*)
cp "$work"/src/Image-ExifTool-*/t/images/FujiFilm.raf "$out/fujifilm.raf"
