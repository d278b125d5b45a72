#!/usr/bin/env bash
# Compares what `quarra recover` saved from one of the cards of make-fragmented-cards.sh with the
# originals, by SHA-256: exact pictures per number of pieces, and every saved file that bears the
# name of a manifest file but not its bytes.
#   score-recovered.sh CARDDIR IMAGE SAVEDDIR
# A deleted short name loses its first character ("#MG_0100.JPG"), so names match from the second on.
set -euo pipefail
dir=$1 img=$2 saved=$3
declare -A exact total
wrong=0
while IFS=$'\t' read -r kind pieces state path original; do
  name=$(basename "$path")
  want=$(sha256sum "$dir/$original" | cut -d' ' -f1)
  key="$kind $pieces"
  total[$key]=$(( ${total[$key]:-0} + 1 ))
  hit=0
  while IFS= read -r -d '' f; do
    if [ "$(sha256sum "$f" | cut -d' ' -f1)" = "$want" ]; then hit=1; else wrong=$((wrong + 1)); echo "not exact: $f" >&2; fi
  done < <(find "$saved" -type f -name "?${name:1}" -size "$(stat -c %s "$dir/$original")c" -print0)
  exact[$key]=$(( ${exact[$key]:-0} + hit ))
done < "$dir/$img.manifest"
for key in $(printf '%s\n' "${!total[@]}" | tr ' ' '_' | sort); do
  k=${key/_/ }
  echo "$img $k-piece: ${exact[$k]:-0}/${total[$k]} exact"
done
echo "$img saved files with a manifest name and size but other bytes: $wrong"
