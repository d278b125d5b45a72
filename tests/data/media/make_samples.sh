#!/bin/sh
# Rebuilds the media samples of the carving tests (Debian 12: ffmpeg, lame, abcmidi).
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff="ffmpeg -nostdin -hide_banner -loglevel error -y -bitexact"
tone="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.25"
video="-f lavfi -i testsrc=size=64x48:rate=10:duration=1"

$ff $tone -ac 1 -c:a pcm_s16le tone.wav
$ff $tone -ac 1 -c:a pcm_mulaw tone.au
$ff $video $tone -c:v mjpeg -q:v 10 -c:a pcm_u8 clip.avi
$ff $video -c:v mpeg4 -q:v 10 -brand isom clip.mp4
$ff $video -c:v mpeg4 -q:v 10 -movflags +faststart -brand mp42 faststart.mp4
$ff -f lavfi -i testsrc=size=128x96:rate=10:duration=1 -c:v h263 -q:v 10 -f 3gp clip.3gp
$ff $video -c:v mjpeg -q:v 10 -f mov clip.mov
$ff $video $tone -c:v wmv2 -q:v 10 -c:a wmav2 -b:a 32k clip.wmv
$ff $video -c:v mjpeg -q:v 10 -f swf clip.swf
$ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 1 "$tmp/tone44.wav"
lame --quiet -b 64 --tt "Tone" --ta "Quarra" --add-id3v2 "$tmp/tone44.wav" tone.mp3
cat > "$tmp/tune.abc" <<'ABC'
X:1
T:Scale
M:4/4
L:1/8
K:C
CDEF GABc|cBAG FEDC|]
ABC
abc2midi "$tmp/tune.abc" -o tune.mid >/dev/null
