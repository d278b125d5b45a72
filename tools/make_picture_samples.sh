#!/bin/sh
# Rebuilds the picture samples of tests/data/raw from Debian packages (see tests/data/README).
# Needs: apt-get, dpkg-deb, jpegtran (libjpeg-turbo-progs), tiffcp (libtiff-tools), convert-im6.q16
# (imagemagick), epstool, pstoedit, ghostscript, python3-pil. Downloads go to a scratch folder only.
set -eu
out=$(cd "$(dirname "$0")/.." && pwd)/tests/data/raw
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download mate-backgrounds libpython3.11-testsuite >/dev/null
for deb in *.deb; do dpkg-deb -x "$deb" root; done
mate=root/usr/share/backgrounds/mate
py=root/usr/lib/python3.11/test/imghdrdata
mkdir -p "$out"

# Unchanged originals.
cp "$py/python.jpg" "$out/jfif_small.jpg"
cp "$py/python-raw.jpg" "$out/no_app_marker.jpg"
cp "$py/python.png" "$out/small.png"
cp "$py/python.gif" "$out/small.gif"
cp "$py/python.bmp" "$out/v5_header.bmp"
cp "$mate/abstract/Spring.png" "$out/wallpaper.png"

# Camera JPEGs made smaller by lossless cropping; every marker segment (Exif with its thumbnails) is kept.
jpegtran -copy all -crop 1024x704+320+200 "$mate/nature/Dune.jpg" >"$out/canon_exif_jfif.jpg"
jpegtran -copy all -crop 480x320+800+600 "$mate/nature/Wood.jpg" >"$out/minolta_exif.jpg"
jpegtran -copy all -progressive -crop 320x240+0+0 "$mate/nature/FreshFlower.jpg" >"$out/progressive.jpg"

# TIFF: IFD before the data (Pillow) in both byte orders, and libtiff's layout (IFD after the data,
# SHORT strip byte counts, four strips) in big-endian order.
/usr/bin/python3 - "$mate/nature/FreshFlower.jpg" "$out" <<'PY'
import sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
Image.open(src).resize((160, 120)).save(out + "/pillow_le.tif")
grey = Image.open(src).resize((96, 72)).convert("L")
wide = bytes(x for v in grey.tobytes() for x in (v, v))
Image.frombytes("I;16B", grey.size, wide).save(out + "/pillow_be.tif")
PY
tiffcp -B -r 4 "$py/python.tiff" "$out/libtiff_be.tif"

convert-im6.q16 "$py/python.png" BMP3:"$out/v3_header.bmp"
convert-im6.q16 -delay 20 "$py/python.png" "$py/python.gif" -loop 0 "$out/animated.gif"
convert-im6.q16 "$py/python.png" "$out/rle.psd"
convert-im6.q16 "$py/python.png" -compress none "$out/raw.psd"

# EPS with a TIFF preview (binary header) and an EMF, both from a small drawing of ours.
cat >drawing.eps <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 72 48
%%Title: sample drawing
%%EndComments
newpath 4 4 moveto 68 4 lineto 36 44 lineto closepath
0.2 0.4 0.8 setrgbcolor fill
0 0 0 setrgbcolor 2 setlinewidth
newpath 36 24 14 0 360 arc stroke
showpage
%%EOF
PS
epstool --add-tiff-preview --device tiffg3 drawing.eps "$out/tiff_preview.eps" >/dev/null
pstoedit -q -f emf drawing.eps "$out/drawing.emf"
ls -l "$out"
