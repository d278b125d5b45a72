#!/usr/bin/env bash
# Builds quarra, makes a sample memory card from real photographs (some deleted, part of the card
# overwritten), recovers it into ./recovered, and tells how many pictures came back byte for byte.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARRA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quarra >/dev/null
quarra=build/src/cli/quarra

work=demo-output
mkdir -p "$work"
tools/demo/make_demo_card.sh "$work"
card=$work/card.img
before=$(sha256sum "$card" | cut -d' ' -f1)

rm -rf recovered
echo
echo "== quarra recover $card --to recovered"
"$quarra" recover "$card" --to recovered
echo
echo "== Recovered files"
(cd recovered && find . -type f | sort | sed 's/^\.\//  /')

echo
echo "== Compared with the originals"
declare -A found
while IFS= read -r -d '' f; do found[$(sha256sum "$f" | cut -d' ' -f1)]=$f; done < <(find recovered -type f -print0)
same=0
total=0
for original in "$work"/originals/*; do
    total=$((total + 1))
    sum=$(sha256sum "$original" | cut -d' ' -f1)
    if [ -n "${found[$sum]:-}" ]; then
        same=$((same + 1))
        printf '  %-16s recovered byte for byte as %s\n' "${original##*/}" "${found[$sum]#recovered/}"
    else
        printf '  %-16s not recovered exactly\n' "${original##*/}"
    fi
done
after=$(sha256sum "$card" | cut -d' ' -f1)
echo
echo "$same of $total pictures recovered byte for byte."
[ "$before" = "$after" ] && echo "The card image is unchanged (SHA-256 before and after the recovery are equal)." \
    || { echo "The card image changed!" >&2; exit 1; }
