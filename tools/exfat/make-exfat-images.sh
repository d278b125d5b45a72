#!/usr/bin/env bash
# Builds an exFAT test volume with the real tools into OUTDIR: mkfs.exfat, then files written through
# exfat-fuse on a loop device (the kernel here has no exFAT driver). Needs root for losetup.
#   make-exfat-images.sh OUTDIR
# Writes OUTDIR/exfat.img and OUTDIR/exfat.manifest, one file a line:
#   STATE<TAB>PATH ON THE VOLUME<TAB>ORIGINAL (relative to OUTDIR)<TAB>MTIME (seconds since 1970)
# STATE is live (must not be listed), deleted (must be listed with its bytes) or overwritten (may be
# listed; its clusters were reused).
# exfat-fuse clears the cluster chain of a file it deletes; Windows keeps it. The fragmented file is
# therefore deleted afterwards the way Windows does it: entry set marked unused, bitmap bits cleared.
set -euo pipefail
out=$(realpath "$1")
for tool in mkfs.exfat mount.exfat-fuse losetup fusermount python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }
done
[ -w /dev/loop-control ] && [ -e /dev/fuse ] || { echo "needs root, loop devices and FUSE" >&2; exit 77; }
export LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$out/files"
cd "$out"
img=exfat.img
rm -f "$img" exfat.manifest
truncate -s 16M "$img"
mkfs.exfat -c 4K -L PHOTOS "$img" >/dev/null

fake=""
for lib in /usr/lib/*/faketime/libfaketimeMT.so.1; do [ -e "$lib" ] && { fake=$lib; break; }; done
[ -n "$fake" ] || { echo "missing libfaketimeMT (package faketime)" >&2; exit 77; }

loop=$(losetup -f --show "$img")
mnt=$(mktemp -d "$out/mnt.XXXXXX")
cleanup() { fusermount -u "$mnt" 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true; rmdir "$mnt" 2>/dev/null || true; }
trap cleanup EXIT
# Creation times come from the daemon's clock: frozen at 2024-05-01 12:00:00 UTC.
LD_PRELOAD=$fake FAKETIME="2024-05-01 12:00:00" mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1

stamp=1700000000
# put STATE VOLPATH SIZE: random bytes with a fixed, even mtime (exFAT keeps two-second steps here).
put() {
  local state=$1 path=$2 size=$3 orig="files$2"
  mkdir -p "$(dirname "$orig")" "$(dirname "$mnt$path")"
  { printf '\xff\xd8\xff\xe1'; head -c "$((size - 4))" /dev/urandom; } > "$orig"
  stamp=$((stamp + 86400 + 3602))
  touch -d "@$stamp" "$orig"
  cp --preserve=timestamps "$orig" "$mnt$path"
  printf '%s\t%s\t%s\t%s\n' "$state" "$path" "$orig" "$stamp" >> exfat.manifest
}

put live /keep.txt 700
put deleted /gone.jpg 20000
put live /DCIM/100PHOTO/IMG_0001.JPG 30000
put deleted /DCIM/100PHOTO/IMG_0002.JPG 50000
put live "/Live only/a.txt" 1000
put deleted "/Old trip/x.jpg" 9000
put deleted "/Old trip/Sub/y.jpg" 5000
put deleted "/A very long file name with more than fifteen characters ünïcødé.jpg" 7000
# A hole between two files, then a file that does not fit into it.
put live /spacer1.bin 12288
put live /hole.bin 8192
put live /spacer2.bin 12288
rm "$mnt/hole.bin"
put deleted /fragmented.jpg 40000
sync
rm "$mnt/gone.jpg" "$mnt/DCIM/100PHOTO/IMG_0002.JPG" "$mnt/A very long file name with more than fifteen characters ünïcødé.jpg"
rm -r "$mnt/Old trip"
# Its clusters now belong to the fragmented file: it may be listed, but its bytes are gone.
sed -i 's|^live\t/hole.bin\t|overwritten\t/hole.bin\t|' exfat.manifest
cleanup
trap - EXIT

python3 - "$img" fragmented.jpg <<'PY'
import struct, sys
path, wanted = sys.argv[1], sys.argv[2]
with open(path, 'r+b') as f:
    d = bytearray(f.read())
    bps = 1 << d[108]; cs = bps << d[109]
    fat = struct.unpack_from('<I', d, 80)[0] * bps
    heap = struct.unpack_from('<I', d, 88)[0] * bps
    off = lambda c: heap + (c - 2) * cs
    nxt = lambda c: struct.unpack_from('<I', d, fat + 4 * c)[0]
    chain, c = [], struct.unpack_from('<I', d, 96)[0]
    while 2 <= c < 0xFFFFFFF7: chain.append(c); c = nxt(c)
    entries = [off(c) + i for c in chain for i in range(0, cs, 32)]
    bitmap = None
    for k, e in enumerate(entries):
        t = d[e]
        if t == 0x81: bitmap = off(struct.unpack_from('<I', d, e + 20)[0])
        if t != 0x85: continue
        n = d[e + 1]
        name = b''.join(d[x + 2:x + 32] for x in entries[k + 2:k + 1 + n]).decode('utf-16-le').rstrip('\0')
        if name != wanted: continue
        stream = entries[k + 1]
        c = struct.unpack_from('<I', d, stream + 20)[0]
        assert d[stream + 1] & 2 == 0, 'the file was written in one piece'
        while 2 <= c < 0xFFFFFFF7:
            i = c - 2; d[bitmap + i // 8] &= ~(1 << (i % 8)) & 0xFF; c = nxt(c)
        for x in entries[k:k + 1 + n]: d[x] &= 0x7F
        f.seek(0); f.write(d)
        break
    else:
        sys.exit('entry not found')
PY
