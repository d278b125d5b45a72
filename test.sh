#!/usr/bin/env bash
# Installs dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test there,
# then builds Release with GCC and a Release build with Clang (tests included), so every supported
# configuration keeps compiling without warnings.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
build=${QUARRA_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARRA_SANITIZE=ON -DQUARRA_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

# Build only: the tests ran above, and these builds catch what only -O2 or Clang reports.
release=${QUARRA_RELEASE_BUILD:-build-release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARRA_TESTS=ON -DQUARRA_BENCH=ON >/dev/null
cmake --build "$release" -j"$(nproc)"
clang_build=${QUARRA_CLANG_BUILD:-build-clang}
cmake -S . -B "$clang_build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
      -DQUARRA_TESTS=ON >/dev/null
cmake --build "$clang_build" -j"$(nproc)"
