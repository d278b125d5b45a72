#!/usr/bin/env bash
# Saves a PNG of every page and dialog of quarra-photo at 800x600 and at the smallest window size,
# in English and German, after scanning the sample card of the demo. Usage: tools/screenshots.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-screenshots}
scripts/install-deps.sh
build=${QUARRA_SCREENSHOT_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARRA_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quarra-photo-screenshots >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools/demo/make_demo_card.sh "$work" >/dev/null
# Settings and logs of this run stay out of the user's.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# 9 English, 7 German.
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/src/ui/quarra-photo-screenshots" "$work/card.img" "$out" 9 7
