#!/usr/bin/env bash
# Builds a camera card with the real tools: an MBR disk whose one exFAT partition (32 KiB clusters) starts
# at sector 2048, written through exfat-fuse on a loop device; photos and clips from tests/data, some
# deleted, two of them fragmented (one live, one deleted the way Windows deletes: chain kept). Then two
# damaged copies of it. Needs root for losetup.
#   make-exfat-card.sh OUTDIR
# Writes into OUTDIR:
#   card.img        the card as the camera left it
#   formatted.img   the same after mkfs.exfat over the partition (a quick format)
#   noboot.img      the same with the main and the backup boot region zeroed
#   card.manifest   one file a line: STATE<TAB>PATH ON THE VOLUME<TAB>ORIGINAL (relative to OUTDIR)<TAB>LAYOUT
#                   STATE live or deleted; LAYOUT contiguous (no FAT chain) or chained (its FAT chain)
set -euo pipefail
out=$(realpath -m "$1")
src=$(cd "$(dirname "$0")/../.." && pwd)/tests/data
for tool in mkfs.exfat mount.exfat-fuse losetup fusermount sfdisk python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
[ -w /dev/loop-control ] && [ -e /dev/fuse ] || { echo "needs root, loop devices and FUSE" >&2; exit 77; }
export LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$out/files"
cd "$out"
rm -f card.img formatted.img noboot.img card.manifest vol.img
truncate -s 40M vol.img
mkfs.exfat -c 32K -L CAMERA vol.img >/dev/null
loop=$(losetup -f --show vol.img)
mnt=$(mktemp -d "$out/mnt.XXXXXX")
cleanup() { fusermount -u "$mnt" 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true; rmdir "$mnt" 2>/dev/null || true; }
trap cleanup EXIT
mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1

n=0
# put STATE VOLPATH SAMPLE [EXTRA]: the sample with a trailer that makes every file's bytes its own.
put() {
  local state=$1 path=$2 sample=$3 extra=${4:-0} orig="files$2"
  n=$((n + 1))
  mkdir -p "$(dirname "$orig")" "$(dirname "$mnt$path")"
  { cat "$src/$sample"; printf 'quarra card file %04d' "$n"; head -c "$extra" /dev/urandom; } > "$orig"
  touch -d "@$((1700000000 + n * 7200))" "$orig"
  cp --preserve=timestamps "$orig" "$mnt$path"
  printf '%s\t%s\t%s\n' "$state" "$path" "$orig" >> card.manifest
}

put live /DCIM/100CANON/IMG_0001.JPG raw/canon_exif_jfif.jpg
put deleted /DCIM/100CANON/IMG_0002.JPG raw/minolta_exif.jpg
put live /DCIM/100CANON/IMG_0003.JPG raw/progressive.jpg
put deleted /DCIM/100CANON/MVI_0004.MOV media/clip.mov 70000
put live /DCIM/101CANON/MVI_0101.AVI media/clip.avi 40000
put deleted /DCIM/101CANON/IMG_0102.JPG raw/canon_exif_jfif.jpg 1000
put live /DCIM/101CANON/IMG_0103.JPG raw/jpeg_tiny_exif.jpg
put deleted "/Old trip/Beach photo with a long name.jpg" raw/minolta_exif.jpg 5000
put deleted "/Old trip/Day 2/clip.mp4" media/clip.mp4 100000
put live /MISC/notes.txt raw/jfif_small.jpg
# Holes between files, then files that do not fit into them: fragmented.
put live /DCIM/100CANON/SPACER1.BIN raw/minolta_exif.jpg
put live /DCIM/100CANON/HOLE1.BIN raw/jfif_small.jpg 60000
put live /DCIM/100CANON/SPACER2.BIN raw/minolta_exif.jpg
put live /DCIM/100CANON/HOLE2.BIN raw/jfif_small.jpg 60000
put live /DCIM/100CANON/SPACER3.BIN raw/minolta_exif.jpg
rm "$mnt/DCIM/100CANON/HOLE1.BIN" "$mnt/DCIM/100CANON/HOLE2.BIN"
sed -i '/HOLE[12].BIN/d' card.manifest
put live /DCIM/100CANON/IMG_0005.JPG raw/canon_exif_jfif.jpg 2000
rm "$mnt/DCIM/100CANON/SPACER2.BIN"
sed -i '/SPACER2.BIN/d' card.manifest
put deleted /DCIM/100CANON/IMG_0006.JPG raw/canon_exif_jfif.jpg 3000
sync
rm "$mnt/DCIM/100CANON/IMG_0002.JPG" "$mnt/DCIM/100CANON/MVI_0004.MOV" "$mnt/DCIM/101CANON/IMG_0102.JPG"
rm -r "$mnt/Old trip"
cleanup
trap - EXIT

# IMG_0006.JPG is deleted the way Windows does it (entry set unused, bitmap cleared, chain kept); every
# manifest line gets its file's layout.
python3 - vol.img card.manifest <<'PY'
import struct, sys
img, manifest = sys.argv[1], sys.argv[2]
d = bytearray(open(img, 'rb').read())
bps = 1 << d[108]; cs = bps << d[109]
fat = struct.unpack_from('<I', d, 80)[0] * bps
heap = struct.unpack_from('<I', d, 88)[0] * bps
off = lambda c: heap + (c - 2) * cs
nxt = lambda c: struct.unpack_from('<I', d, fat + 4 * c)[0]
def chain(c):
    out = []
    while 2 <= c < 0xFFFFFFF7 and len(out) < 100000: out.append(c); c = nxt(c)
    return out
bitmap = None
layout = {}
def walk(first, contiguous, size, path):
    global bitmap
    cl = list(range(first, first + (size + cs - 1) // cs)) if contiguous else chain(first)
    entries = [off(c) + i for c in cl for i in range(0, cs, 32)]
    for k, e in enumerate(entries):
        t = d[e]
        if t == 0x81: bitmap = off(struct.unpack_from('<I', d, e + 20)[0])
        if t & 0x7F != 0x05: continue
        n = d[e + 1]
        name = b''.join(d[x + 2:x + 32] for x in entries[k + 2:k + 1 + n]).decode('utf-16-le', 'replace').rstrip('\0')
        st = entries[k + 1]
        nofat = d[st + 1] & 2 != 0
        first_c = struct.unpack_from('<I', d, st + 20)[0]
        length = struct.unpack_from('<Q', d, st + 24)[0]
        p = path + '/' + name
        if struct.unpack_from('<H', d, e + 4)[0] & 0x10:
            if t & 0x80: walk(first_c, nofat, length, p)
            continue
        layout[p] = ('contiguous' if nofat else 'chained', entries[k:k + 1 + n], first_c)
walk(struct.unpack_from('<I', d, 96)[0], False, 0, '')
lines = [l.rstrip('\n').split('\t') for l in open(manifest)]
for l in lines:
    if l[1] == '/DCIM/100CANON/IMG_0006.JPG':
        kind, ents, c = layout[l[1]]
        assert kind == 'chained', 'IMG_0006.JPG was written in one piece'
        for x in chain(c):
            i = x - 2; d[bitmap + i // 8] &= ~(1 << (i % 8)) & 0xFF
        for x in ents: d[x] &= 0x7F
        l[0] = 'deleted'
    if l[1] in layout: l.append(layout[l[1]][0])
    elif l[0] == 'deleted': l.append('contiguous' if 'IMG_0002' in l[1] or 'MVI_0004' in l[1] else 'unknown')
    else: sys.exit('not found on the volume: ' + l[1])
assert any(l[1].endswith('IMG_0005.JPG') and l[3] == 'chained' for l in lines), 'IMG_0005.JPG not fragmented'
open(img, 'wb').write(d)
open(manifest, 'w').write(''.join('\t'.join(l) + '\n' for l in lines))
PY

# The card: an MBR with one exFAT partition (type 7) at sector 2048.
truncate -s 44M card.img
printf 'label: dos\nlabel-id: 0x51a7c0de\nstart=2048, type=7\n' | sfdisk -q card.img
dd if=vol.img of=card.img bs=512 seek=2048 conv=notrunc,sparse status=none
# A quick format over the partition: a fresh boot region, FAT, bitmap and root; the old folders stay.
cp card.img formatted.img
cp vol.img vol2.img
mkfs.exfat -c 32K -L CAMERA vol2.img >/dev/null
dd if=vol2.img of=formatted.img bs=512 seek=2048 count=$(( $(stat -c %s vol2.img) / 512 )) conv=notrunc,sparse status=none
# The camera card with both boot regions (24 sectors) zeroed.
cp card.img noboot.img
dd if=/dev/zero of=noboot.img bs=512 seek=2048 count=24 conv=notrunc status=none
rm -f vol.img vol2.img
