#!/usr/bin/env bash
# `quarra recover` of a FAT32 card of photos through a FUSE device that fails every read touching
# chosen sectors after 200 ms, as a failing card does: healthy, one bad sector, 100 scattered, a
# 2 MB band, and 1 % of the sectors bad in runs of 8. For each: the time, the failed reads the
# device saw, the photos saved exactly, and the bound "healthy time + 2 x bad ranges x 200 ms".
#   bench/failing_card_bench.sh QUARRA [CARD_MIB] [WORKDIR]
# Photos: the camera JPEGs of Debian's mate-backgrounds, copied under distinct names until the
# card is about two thirds full. Needs mtools, dosfstools, fuse3, libfuse3-dev, gcc.
set -euo pipefail
quarra=$(realpath "$1") mib=${2:-1024} work=${3:-$(mktemp -d)}
delay=200
here=$(cd "$(dirname "$0")/.." && pwd)
export LC_ALL=C MTOOLS_SKIP_CHECK=1 TZ=UTC
mkdir -p "$work"
cd "$work"

gcc -O2 -o failing-device "$here/tools/failing-device/failing_device.c" $(pkg-config --cflags --libs fuse3)
if [ ! -d photos ]; then
  mkdir -p deb photos
  (cd deb && apt-get download mate-backgrounds >/dev/null && dpkg -x mate-backgrounds_*.deb x)
  mapfile -t originals < <(find deb/x -iname '*.jpg' | sort)
  budget=$((mib * 1024 * 1024 * 2 / 3)) used=0 n=0
  while [ "$used" -lt "$budget" ]; do
    f=${originals[$((n % ${#originals[@]}))]}
    cp "$f" "photos/IMG_$(printf %04d "$n").JPG"
    used=$((used + $(stat -c %s "$f"))) n=$((n + 1))
  done
fi
if [ ! -f card.img ]; then
  mkfs.fat --invariant -F 32 -s 8 -C card.img $((mib * 1024)) >/dev/null
  mmd -i card.img ::/DCIM
  mcopy -i card.img photos/* ::/DCIM/
fi
sectors=$(( $(stat -c %s card.img) / 512 ))
photos=$(ls photos | wc -l)

# Bad sector lists ("first count"), the same on every run.
python3 - "$sectors" <<'PY'
import random, sys
n = int(sys.argv[1]); r = random.Random(28)
lo = n // 50  # past the file system's tables: the photos' area
def write(name, ranges):
    with open(name, "w") as f:
        for a, c in sorted(ranges): f.write(f"{a} {c}\n")
write("bad-healthy", [])
write("bad-one", [(r.randrange(lo, n), 1)])
write("bad-100", [(s, 1) for s in r.sample(range(lo, n), 100)])
band = r.randrange(lo, n - 4096); write("bad-band", [(band, 4096)])
runs = set()
while len(runs) * 8 < n // 100:
    runs.add(r.randrange(lo // 8, n // 8) * 8)
write("bad-runs", [(s, 8) for s in runs])
PY

run() {  # layout -> "seconds failed exact"
  local layout=$1 mnt=$work/mnt out=$work/out-$1
  rm -rf "$out" && mkdir -p "$mnt"
  ./failing-device card.img "bad-$layout" "$delay" "failed-$layout.log" "$mnt" &
  local daemon=$!
  for _ in $(seq 100); do [ -e "$mnt/disk.img" ] && break; sleep 0.1; done
  local start end
  start=$(date +%s.%N)
  "$quarra" recover "$mnt/disk.img" --to "$out" --quiet >"log-$layout.txt" 2>&1 || true
  end=$(date +%s.%N)
  fusermount3 -u "$mnt"; wait "$daemon" || true
  local exact=0
  for p in photos/*; do
    s=$(find "$out" -name "$(basename "$p")" -print -quit)
    [ -n "$s" ] && cmp -s "$p" "$s" && exact=$((exact + 1))
  done
  echo "$(echo "$end - $start" | bc) $(wc -l <"failed-$layout.log") $exact"
}

echo "card: ${mib} MiB, $photos photos, $sectors sectors; ${delay} ms per failed read"
echo "| layout | bad ranges | time (s) | bound (s) | failed reads | photos exact |"
echo "|---|---|---|---|---|---|"
read -r healthy _ _ <<<"$(run healthy)"
for layout in healthy one 100 band runs; do
  read -r t failed exact <<<"$(run "$layout")"
  ranges=$(wc -l <"bad-$layout")
  bound=$(echo "$healthy + 2 * $ranges * $delay / 1000" | bc -l)
  printf "| %s | %d | %.1f | %.1f | %d | %d of %d |\n" "$layout" "$ranges" "$t" "$bound" "$failed" "$exact" "$photos"
done
