#!/bin/bash
# Corpus of today's picture and media types (HEIC, AVIF, CR3, WebP, MKV, WebM, M4A, M4V, FLAC, Ogg): the real
# files of the Debian packages that make-corpus.sh unpacked under $PACKAGES (exiftool's, taglib's, pillow's and
# gst-plugins-good's test files, gnome-backgrounds, hydrogen-drumkits), plus files made with heif-enc, avifenc,
# cwebp and ffmpeg (Debian 12) from the wallpapers and sounds among them. Files whose brand says MP4 although
# their name says .m4a or .m4v go to _m4a_mp4brand and _m4v_mp4brand, which carve_score leaves out.
set -u
OUT=${CORPUS:-/work/corpus/media-new}
T=${PACKAGES:-/work/corpus/_packages/tree}
mkdir -p "$OUT" && cd "$OUT"
mkdir -p heic avif webp mkv webm m4a m4v flac ogg cr3 _src
find $T -type f \( -iname '*.webp' \) -exec sh -c 'cp "$1" webp/$(echo "$1" | sed "s|.*/tree/||; s|/|_|g")' _ {} \;
for f in $(find $T -type f \( -iname '*.flac' \) | head -30); do cp "$f" flac/$(echo "$f" | sed "s|.*/tree/||; s|/|_|g"); done
for f in $(find $T -type f \( -iname '*.ogg' -o -iname '*.oga' -o -iname '*.opus' -o -iname '*.spx' -o -iname '*.ogv' \)); do cp "$f" ogg/$(echo "$f" | sed "s|.*/tree/||; s|/|_|g"); done
for f in $(find $T -type f \( -iname '*.m4a' \)); do cp "$f" m4a/$(echo "$f" | sed "s|.*/tree/||; s|/|_|g"); done
for f in $(find $T -type f \( -iname '*.m4v' \)); do cp "$f" m4v/$(echo "$f" | sed "s|.*/tree/||; s|/|_|g"); done
for f in $(find $T -type f \( -iname '*.mkv' \)); do cp "$f" mkv/$(echo "$f" | sed "s|.*/tree/||; s|/|_|g"); done
for f in $(find $T -type f \( -iname '*.heic' \)); do cp "$f" heic/$(echo "$f" | sed "s|.*/tree/||; s|/|_|g"); done
for f in $(find $T -type f \( -iname '*.cr3' \)); do cp "$f" cr3/$(echo "$f" | sed "s|.*/tree/||; s|/|_|g"); done
# Pictures: 12 JPEGs scaled to at most 800 pixels wide.
i=0
for j in $(find $T/mate-backgrounds $T/desktop-base $T/gnome-backgrounds -iname '*.jpg' 2>/dev/null | sort | head -12); do
  i=$((i+1)); n=$(printf "p%02d" $i)
  [ -f _src/$n.jpg ] || ffmpeg -loglevel error -y -i "$j" -vf "scale='min(800,iw)':-2" -q:v 3 _src/$n.jpg
  [ -f _src/$n.png ] || ffmpeg -loglevel error -y -i _src/$n.jpg _src/$n.png
  [ -f heic/$n.heic ] || heif-enc -q 60 -o heic/$n.heic _src/$n.jpg >/dev/null
  [ -f heic/${n}_thumb.heic ] || heif-enc -q 50 -t 160 -o heic/${n}_thumb.heic _src/$n.jpg >/dev/null
  [ -f avif/$n.avif ] || avifenc -s 8 --min 20 --max 40 _src/$n.png avif/$n.avif >/dev/null
  [ -f webp/$n.webp ] || cwebp -quiet -q 70 _src/$n.png -o webp/$n.webp
  [ -f webp/${n}_ll.webp ] || { [ $i -le 4 ] && cwebp -quiet -lossless -metadata all _src/$n.png -o webp/${n}_ll.webp; }
  [ -f avif/${n}_444.avif ] || { [ $i -le 4 ] && avifenc -s 8 -y 444 --min 10 --max 30 _src/$n.png avif/${n}_444.avif >/dev/null; }
done
# Sounds: alsa and hydrogen WAVs.
i=0
for w in $(find $T/alsa-utils $T/hydrogen-drumkits -iname '*.wav' 2>/dev/null | sort | head -12); do
  i=$((i+1)); n=$(printf "s%02d" $i)
  [ -f flac/$n.flac ] || ffmpeg -loglevel error -y -i "$w" flac/$n.flac
  [ -f ogg/$n.ogg ] || ffmpeg -loglevel error -y -i "$w" -c:a libvorbis ogg/$n.ogg
  [ -f ogg/$n.opus ] || ffmpeg -loglevel error -y -i "$w" -c:a libopus ogg/$n.opus
  [ -f m4a/$n.m4a ] || ffmpeg -loglevel error -y -i "$w" -c:a aac -b:a 96k m4a/$n.m4a
  [ -f mkv/${n}_audio.mkv ] || ffmpeg -loglevel error -y -i "$w" -c:a libvorbis -f matroska mkv/${n}_audio.mkv
done
# Videos: a few seconds of test patterns and the pictures as slides.
for k in $(seq 1 12); do
  n=$(printf "v%02d" $k)
  src="testsrc2=size=320x240:rate=25:duration=$((k%4+1))"
  [ -f mkv/$n.mkv ] || ffmpeg -loglevel error -y -f lavfi -i "$src" -f lavfi -i "sine=frequency=$((300+k*50)):duration=$((k%4+1))" -c:v libx264 -preset veryfast -c:a aac -shortest mkv/$n.mkv
  [ -f webm/$n.webm ] || ffmpeg -loglevel error -y -f lavfi -i "$src" -f lavfi -i "sine=frequency=$((300+k*50)):duration=$((k%4+1))" -c:v libvpx -deadline realtime -b:v 300k -c:a libopus -shortest webm/$n.webm
  [ -f m4v/$n.m4v ] || ffmpeg -loglevel error -y -f lavfi -i "$src" -c:v libx264 -preset veryfast -f ipod m4v/$n.m4v 2>/dev/null || ffmpeg -loglevel error -y -f lavfi -i "$src" -c:v libx264 -preset veryfast m4v/$n.m4v
  [ -f ogg/$n.ogv ] || { [ $k -le 4 ] && ffmpeg -loglevel error -y -f lavfi -i "$src" -c:v libtheora -q:v 5 ogg/$n.ogv; }
done
# Live recordings: Matroska with unknown sizes (streamed to a pipe).
for k in 1 2 3; do
  [ -f mkv/live$k.mkv ] || ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$k" -c:v libx264 -preset veryfast -live 1 -f matroska - > mkv/live$k.mkv
  [ -f webm/live$k.webm ] || ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$k" -c:v libvpx -deadline realtime -b:v 300k -f webm - > webm/live$k.webm
done
# The brand decides the type: an MPEG-4 file named .m4a or .m4v without an iTunes brand is an MP4.
mkdir -p _m4a_mp4brand _m4v_mp4brand
for k in m4a m4v; do
  for f in $k/*; do
    head -c 64 "$f" | grep -q -a -e 'M4A ' -e 'M4B ' -e 'M4P ' -e 'M4V ' || mv "$f" _${k}_mp4brand/
  done
done
ls | while read d; do [ -d "$d" ] && echo "$d $(ls $d | wc -l)"; done
