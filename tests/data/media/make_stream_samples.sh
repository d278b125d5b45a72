#!/bin/sh
# Rebuilds the stream samples of the carving tests from a Debian picture and sounds (Debian 12 packages
# mate-backgrounds and sound-theme-freedesktop; ffmpeg; the AMR encoders of libopencore-amrnb-dev and
# libvo-amrwbenc-dev through the small encoder amrenc.c beside this script).
set -e
cd "$(dirname "$0")"
pic=${PIC:-/usr/share/backgrounds/mate/nature/Garden.jpg}
snd=${SND:-/usr/share/sounds/freedesktop/stereo/bell.oga}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff="ffmpeg -nostdin -hide_banner -loglevel error -y -bitexact"
video="-loop 1 -framerate 25 -t 1 -i $pic"
vf="-vf scale=256:144,crop=128:96:x=t*40:y=0 -pix_fmt yuv420p"
audio="-i $snd -t 1"
$ff $video $audio $vf -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k -t 1 -f mpegts stream188.mts
$ff $video $audio $vf -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k -t 1 -f mpegts -mpegts_m2ts_mode 1 stream192.m2ts
$ff $video $audio $vf -c:v mpeg1video -b:v 200k -c:a mp2 -b:a 64k -t 1 -f mpeg program1.mpg
$ff $video $audio $vf -c:v mpeg2video -b:v 300k -c:a ac3 -b:a 64k -t 1 -f vob program2.vob
$ff -stream_loop 3 -i $snd -ac 2 -c:a aac -b:a 48k -f adts sound.aac
cc -O2 -o "$tmp/amrenc" amrenc.c -lopencore-amrnb -lvo-amrwbenc
$ff -stream_loop 5 -i $snd -ac 1 -ar 8000 -f s16le - | "$tmp/amrenc" nb 7 1 > speech_nb.amr
$ff -stream_loop 5 -i $snd -ac 1 -ar 16000 -f s16le - | "$tmp/amrenc" wb 2 0 > speech_wb.amr
