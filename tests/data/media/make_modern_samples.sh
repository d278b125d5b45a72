#!/bin/sh
# Rebuilds the samples of today's picture and media formats (Debian 12: ffmpeg 5.1, libheif-examples 1.15,
# libavif-bin 0.11, webp 1.2). The picture is Aqua.jpg of mate-backgrounds (path in AQUA), scaled to 96 pixels wide.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff="ffmpeg -nostdin -hide_banner -loglevel error -y -bitexact"
tone="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5"
video="-f lavfi -i testsrc=size=64x48:rate=10:duration=1"
$ff -i "${AQUA:-/usr/share/backgrounds/mate/nature/Aqua.jpg}" -vf scale=96:-2 -q:v 4 "$tmp/pic.jpg"
$ff -i "$tmp/pic.jpg" "$tmp/pic.png"

heif-enc -q 40 -t 32 -o modern_thumb.heic "$tmp/pic.jpg" >/dev/null
avifenc -s 8 --min 30 --max 40 "$tmp/pic.png" modern.avif >/dev/null
cwebp -quiet -q 50 "$tmp/pic.png" -o modern_lossy.webp
cwebp -quiet -lossless -exact -alpha_q 100 -metadata exif "$tmp/pic.png" -o modern_lossless.webp
$ff -i "$tmp/pic.jpg" -c:v libwebp_anim -loop 0 -f webp modern_anim.webp 2>/dev/null || true
$ff $video $tone -c:v mpeg4 -q:v 10 -c:a flac -shortest modern.mkv
$ff $video -c:v libvpx -b:v 50k -f webm modern.webm
$ff $video -c:v libvpx -b:v 50k -live 1 -f webm - > modern_live.webm
$ff $tone -c:a flac modern.flac
$ff $tone -c:a libvorbis modern_vorbis.ogg
$ff $tone -c:a libopus -b:a 16k modern.opus
$ff -f lavfi -i testsrc=size=32x24:rate=5:duration=0.6 $tone -c:v libtheora -q:v 2 -c:a libvorbis -shortest modern_av.ogv
$ff $tone -c:a aac -b:a 24k -f ipod modern_audio.m4a
