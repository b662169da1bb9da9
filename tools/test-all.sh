#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test:
#   native (clang, AddressSanitizer + UndefinedBehaviorSanitizer): the core, the CLI, a short fuzz run
#   i686 Windows (the product): built
#   x86_64 Windows: the Windows modules' tests, under Wine in one Xvfb
#   i686 (32-bit Linux and the product): the tests that qemu's user-mode emulation can run
# Ends with ctest's summary of the Windows tests; the exit status covers every step.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=0
step() { echo; echo "== $*"; }

step setup
bash tools/setup.sh || exit 1

step "native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON -DQUARNEL_PYTHON=ON \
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

step "i686 tests under emulation"
# The host runs 64-bit code only. The core's tests as 32-bit Linux programs (a 32-bit size_t,
# as the product has) run under qemu-i386 directly.
cmake --no-warn-unused-cli -S . -B build/linux-i386 -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/Linux-i386.cmake >/dev/null &&
    cmake --build build/linux-i386 -j "$jobs" --target core_test fuzz_replay cli_test || exit 1
ctest --test-dir build/linux-i386 --output-on-failure -R '^(core_test|fuzz_corpus_replay|cli_test)$' || failed=1
# The product's own test programs run under Wine's 32-bit loader in qemu-user
# (tools/run-i686.sh), which loses Wine's per-thread segments once two threads run beside the
# main one. So gui_test, whose watcher threads do, runs in a whole emulated PC instead
# (bash tools/i686-vm.sh), and of cli_test only the single-threaded part runs here (its batch
# and command tests run worker pools; the 32-bit Linux cli_test above runs them).
xvfb-run -a -s "-screen 0 1280x1024x24" bash tools/run-i686.sh --session bash -c '
    set -o pipefail
    failed=0
    ctest --test-dir build/win32 --output-on-failure -E "^(gui_test|cli_test)$" || failed=1
    echo "cli_test, without the batch and command tests:"
    tools/run-i686.sh build/win32/src/cli/cli_test.exe --gtest_filter=-Batch.*:Command.* --gtest_brief=1 || failed=1
    bash tools/package.sh --arch win32 --tree build/win32 --no-build --out build/win32/package-test --check \
        | grep "^check:" || failed=1
    exit $failed' || failed=1

step "Windows tests under Wine"
xvfb-run -a -s "-screen 0 1280x1024x24" sh tools/run-wine-tests.sh build/win64 || failed=1
[ "$failed" -eq 0 ] || echo "some step above failed"
exit "$failed"
