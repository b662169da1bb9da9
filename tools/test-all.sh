#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test:
#   native (clang, AddressSanitizer + UndefinedBehaviorSanitizer): the core, the CLI, a short fuzz run
#   i686 Windows (the product): built
#   x86_64 Windows: the Windows modules' tests, under Wine in one Xvfb
# Ends with ctest's summary of the Windows tests; the exit status covers every step.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=0
step() { echo; echo "== $*"; }

step setup
bash tools/setup.sh || exit 1

step "native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null &&
    cmake --build build/native -j "$jobs" || exit 1
ctest --test-dir build/native --output-on-failure -j "$jobs" || failed=1

step "fuzz smoke run (core ${QUARNEL_FUZZ_SECONDS:-45} s, the other targets 20 s each)"
# The Debug tree's fuzzers, briefly; tools/fuzz.sh with its optimised tree is for campaigns.
QUARNEL_FUZZ_TREE=build/native bash tools/fuzz.sh core "${QUARNEL_FUZZ_SECONDS:-45}" || failed=1
for target in signs output import; do
    QUARNEL_FUZZ_TREE=build/native bash tools/fuzz.sh "$target" 20 || failed=1
done

step "Windows builds"
cmake --no-warn-unused-cli -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/Mingw-i686.cmake >/dev/null &&
    cmake --build build/win32 -j "$jobs" || exit 1
cmake --no-warn-unused-cli -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/Mingw-x86_64.cmake >/dev/null &&
    cmake --build build/win64 -j "$jobs" || exit 1

step "Windows tests under Wine"
xvfb-run -a -s "-screen 0 1280x1024x24" sh tools/run-wine-tests.sh build/win64 || failed=1
[ "$failed" -eq 0 ] || echo "some step above failed"
exit "$failed"
