#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test (CI runs exactly this):
#   native (clang, AddressSanitizer + UndefinedBehaviorSanitizer): the core, the CLI, a short fuzz run
#   packages: the Python wheel (pip, no network; also from pyenv's CPython 3.9 where there is one)
#     and the Debian packages, each installed and run
#   i686 Windows (the product): built; the tests that qemu's user-mode emulation can run; the GUI
#     tests (gui_test, report_gui_test) in a whole emulated PC (tools/vm/i686-vm.sh), in the background: its machine
#     is built from the start (as root, from the host's Debian mirror, unless build/i686-vm holds
#     it), while the trees build, and gui_test runs once its part of the i686 tree is built. The
#     whole of it has QUARNEL_VM_LIMIT seconds from the start (default 4500: a machine that
#     hangs still leaves the run its last stage and summary inside CI's 90 minutes), gui_test's
#     boot QUARNEL_VM_RUN_TIMEOUT (default 1800); past either the stage fails and says so.
#     QUARNEL_I686_VM=0 leaves it out (for a developer's quick run; CI runs it).
#   i686 Linux: the core with a 32-bit size_t, under qemu-i386
#   x86_64 Windows: the Windows modules' tests, under Wine in one Xvfb
# Each tree through its preset in CMakePresets.json. Prints each stage's time as it ends and a
# table of them at the end, then ends with ctest's summary of the last stage; the exit status
# covers every stage, the emulated PC's GUI tests included when they run.
set -uo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
screen="-screen 0 1280x1024x24"
mkdir -p build
last_ctest=build/test-all-last-ctest.log
rm -f "$last_ctest"

stages=()  # "seconds<TAB>result<TAB>name" per stage, in order
failed=0
run_start=$SECONDS

# step NAME COMMAND [ARGS...]: runs one stage and prints its time; the status is the command's.
step() {
    local name=$1 start=$SECONDS rc=0
    shift
    echo
    echo "== $name"
    "$@" || rc=$?
    local took=$((SECONDS - start))
    if [ "$rc" -eq 0 ]; then
        stages+=("$took	ok	$name")
        echo "== $name: ${took} s"
    else
        stages+=("$took	FAILED	$name")
        echo "== $name: FAILED (status $rc) after ${took} s"
        failed=1
    fi
    return "$rc"
}

# The table of stages, then ctest's summary of the last stage as the run's closing lines.
finish() {
    echo
    echo "== stage times"
    printf '%8s %8s  %-6s  %s\n' seconds min:s result stage
    local line took result name
    for line in "${stages[@]}" "$((SECONDS - run_start))	$([ "$failed" -eq 0 ] && echo ok || echo FAILED)	the whole run"; do
        IFS=$'\t' read -r took result name <<<"$line"
        printf '%8d %5d:%02d  %-6s  %s\n' "$took" $((took / 60)) $((took % 60)) "$result" "$name"
    done
    if [ -s "$last_ctest" ] && grep -qE '^[0-9]+% tests passed' "$last_ctest"; then
        echo
        echo "== ctest's summary of the last stage (x86_64 Windows tests under Wine):"
        sed -n '/^[0-9]*% tests passed/,$p' "$last_ctest"
    fi
    exit "$failed"
}

# The emulated PC runs in the background from the start: its machine is built as root, once
# per clone (build/i686-vm), which needs no build tree, and gui_test runs in it as soon as
# the i686 tree is built, beside the stages that follow. It runs in a session of its own so
# that it ends with the run; the x86_64 GUI tests under Wine, whose waits are not made for a
# busy machine, start only after it.
vm_log=build/test-all-i686-vm.log
vm_ready=build/test-all-win32-built
vm_pid=""
vm_start() {
    rm -f "$vm_ready"
    setsid -w bash tools/vm/i686-vm.sh --wait-for "$vm_ready" --timeout "${QUARNEL_VM_RUN_TIMEOUT:-1800}" gui_test report_gui_test \
        >"$vm_log" 2>&1 </dev/null &
    vm_pid=$!
    vm_started=$SECONDS
    echo "the emulated PC: built in the background, then gui_test and report_gui_test of build/win32 (log: $vm_log)"
}
# Every process of its session, qemu too (it runs under timeout, in a process group of its own).
trap '[ -n "$vm_pid" ] && pkill -KILL -s "$vm_pid"' EXIT

stage_native() {
    cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs" || return 1
    ctest --preset native -j "$jobs"
}

stage_packages() {
    # pip's wheel from the first python3 in PATH (any CPython 3.9+, not only Debian's), installed
    # into a clean environment and run; the Debian packages built with debhelper, checked by
    # lintian, unpacked into a scratch root and run from there.
    local rc=0
    QUARNEL_BUILD_JOBS=$jobs bash tools/release/python-wheel.sh --check || rc=1
    # And from the oldest CPython the README promises, where pyenv has one: its C API differs
    # (3.9's string macros cast as C does, which the engine's warnings refuse).
    local oldest
    oldest=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.9.*/bin/python3 2>/dev/null | tail -1 || true)
    if [ -n "$oldest" ]; then
        QUARNEL_BUILD_JOBS=$jobs bash tools/release/python-wheel.sh --python "$oldest" --out build/wheel-oldest --check ||
            rc=1
    else
        echo "packages: no CPython 3.9 under pyenv; the wheel is checked with $(command -v python3) only"
    fi
    QUARNEL_BUILD_JOBS=$jobs bash tools/release/debian-packages.sh --check | grep -E '^(== |check: |E: |W: )' || rc=1
    return $rc
}

stage_fuzz() {
    # The Debug tree's fuzzers, briefly; tools/fuzz/fuzz.sh with its optimised tree is for campaigns.
    local rc=0 target
    QUARNEL_FUZZ_TREE=build/native bash tools/fuzz/fuzz.sh core "${QUARNEL_FUZZ_SECONDS:-45}" || rc=1
    for target in image signature signs output import; do
        QUARNEL_FUZZ_TREE=build/native bash tools/fuzz/fuzz.sh "$target" 20 || rc=1
    done
    return $rc
}

stage_build() {  # stage_build PRESET
    cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

stage_build_win32() {
    # The GUI tests and the Signs.txt beside them first: the emulated PC may be waiting for them.
    cmake --preset win32 >/dev/null &&
        cmake --build --preset win32 -j "$jobs" --target gui_test report_gui_test signs_txt || return 1
    touch "$vm_ready"
    cmake --build --preset win32 -j "$jobs"
}

stage_linux_i386() {
    # The host runs 64-bit code only. The core's tests as 32-bit Linux programs (a 32-bit
    # size_t, as the product has) run under qemu-i386 directly.
    stage_build linux-i386 && ctest --preset linux-i386
}

stage_win32_user() {
    # The product's own test programs run under Wine's 32-bit loader in qemu-user
    # (tools/wine/run-i686.sh), which loses Wine's per-thread segments once two threads run beside
    # the main one. So gui_test, whose watcher threads do, runs in the emulated PC instead, and
    # of cli_test only the single-threaded part runs here (its batch and command tests run
    # worker pools; the 32-bit Linux cli_test runs them).
    xvfb-run -a -s "$screen" bash tools/wine/run-i686.sh --session bash -c '
        set -o pipefail
        . tools/build/build-tree.sh
        failed=0
        ctest --preset win32 || failed=1
        # The shell-link test starts COM threads of its own, and hangs under qemu-user (it runs
        # under the x86_64 Wine tests).
        echo "windows_test, without the shell-link test:"
        windows_test=$(tree_file build/win32 windows_test.exe) &&
            tools/wine/run-i686.sh "$windows_test" --gtest_filter=-ResolveShortcut.* --gtest_brief=1 || failed=1
        echo "cli_test, without the batch and command tests:"
        cli_test=$(tree_file build/win32 cli_test.exe) &&
            tools/wine/run-i686.sh "$cli_test" --gtest_filter=-Batch.*:Command.* --gtest_brief=1 || failed=1
        bash tools/release/package.sh --arch win32 --tree build/win32 --no-build --out build/win32/package-test --check \
            | grep "^check:" || failed=1
        exit $failed'
}

stage_win32_gui() {
    local rc=0 line limit=${QUARNEL_VM_LIMIT:-4500}
    echo "waiting for the emulated PC (started $((SECONDS - vm_started)) s ago, $limit s allowed in all)"
    while kill -0 "$vm_pid" 2>/dev/null && [ $((SECONDS - vm_started)) -lt "$limit" ]; do sleep 5; done
    if kill -0 "$vm_pid" 2>/dev/null; then
        pkill -KILL -s "$vm_pid"
        line=$(tr -d '\r' <"$vm_log" | grep -E '^\[ RUN +\]' | tail -1)
        echo "i686-vm: FAILED: stopped after $((SECONDS - vm_started)) s, the limit of the emulated PC's stage" \
            "(QUARNEL_VM_LIMIT)${line:+; the last test started: ${line#*] }}" >>"$vm_log"
    fi
    wait "$vm_pid" || rc=$?
    vm_pid=""
    # Its own lines and GoogleTest's failures and summary; its times as rows of the table. Wine's
    # console writes each character between cursor codes, and a cursor step for a space.
    tr -d '\r' <"$vm_log" | sed -e 's/\x1b\[?25[hl]//g' | sed -e 's/\x1b\[K\x1b\[1C/ /g' -e 's/\x1b\[[0-9;]*m//g' |
        grep -E '^(i686-vm: |\[==========\]|\[  PASSED  \]|\[  FAILED  \]|C\+\+ exception|.*: Failure$)' ||
        tail -40 "$vm_log"
    while IFS= read -r line; do stages+=("$line"); done < <(sed -n \
        -e 's/^i686-vm: machine built in \([0-9]*\) s.*/\1\tok\t(background) the machine built/p' \
        -e 's/^i686-vm: Wine prefix made in \([0-9]*\) s.*/\1\tok\t(background) its Wine prefix made/p' \
        -e 's/^i686-vm: waited \([0-9]*\) s for the tree.*/\1\tok\t(background) waiting for build\/win32/p' \
        -e 's/^i686-vm: machine up after .* whole run \([0-9]*\) s.*/\1\tok\t(background) booted, gui_test run/p' "$vm_log")
    [ "$rc" -eq 0 ] || echo "FAILED: the emulated PC's gui_test did not pass or did not run (status $rc; log: $vm_log)"
    return "$rc"
}

stage_win64_wine() {
    xvfb-run -a -s "$screen" bash tools/wine/run-wine-tests.sh win64 2>&1 | tee "$last_ctest"
}

step setup bash tools/build/setup.sh || finish
vm_enabled=${QUARNEL_I686_VM:-1}
[ "$vm_enabled" = 1 ] && vm_start
step "native build and tests" stage_native || finish
step "packages: the Python wheel and the Debian packages, installed and run" stage_packages
step "fuzz smoke run (core ${QUARNEL_FUZZ_SECONDS:-45} s, the other targets 20 s each)" stage_fuzz
step "i686 Windows build" stage_build_win32 || finish
step "x86_64 Windows build" stage_build win64 || finish
step "i686 Linux build and tests under qemu-i386" stage_linux_i386
step "i686 Windows tests under qemu-user" stage_win32_user
if [ "$vm_enabled" = 1 ]; then
    step "i686 Windows GUI tests in the emulated PC" stage_win32_gui
else
    echo; echo "== i686 Windows GUI tests in the emulated PC: not run (QUARNEL_I686_VM=$vm_enabled; unset, they run)"
fi
step "x86_64 Windows tests under Wine" stage_win64_wine
finish
