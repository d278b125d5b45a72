#!/usr/bin/env bash
# Builds the program, makes a sample image and scans it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARRA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
echo "The quarra program is not built yet." >&2
