#!/usr/bin/env bash
# The report window while it reads a large file, in figures: report_gui_test's
# AnswersWhileItReadsALargeFile under 64-bit Wine (in Xvfb), once for each size given in MB
# (default 64 and 1024), printing the read's time, the answers the windows gave while it read
# and the slowest of them, and the test program's peak resident memory (VmHWM, sampled):
#   bench/bench-report-window.sh [MB...]
# Uses build/win64 (cmake --preset win64 && cmake --build --preset win64 --target report_gui_test).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/build/build-tree.sh
program=$(tree_file build/win64 report_gui_test.exe)
[ $# -gt 0 ] || set -- 64 1024
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for megabytes in "$@"; do
    # Wine names the process after the program: the peak of every process of that name.
    (
        peak=0
        while :; do
            for pid in $(pgrep '^report_gui_tes' || true); do
                kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
                if [ -n "$kb" ] && [ "$kb" -gt "$peak" ]; then peak=$kb; echo "$peak" >"$work/peak"; fi
            done
            sleep 0.1
        done
    ) &
    sampler=$!
    line=$(cd "$(dirname "$program")" && QUARNEL_REPORT_TEST_MB=$megabytes xvfb-run -a -s "-screen 0 1280x1024x24" \
        bash -c '. "$0"/tools/wine/wine-env.sh; with_wine_server /usr/lib/wine/wine64 ./report_gui_test.exe \
            --gtest_filter=ReportWindowTest.AnswersWhileItReadsALargeFile' "$OLDPWD" 2>&1 | grep -E '^(report of|\[  FAILED)' || true)
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    echo "${line:-report of a $megabytes MB file: no figures (the test did not run)}; peak memory $(($(cat "$work/peak" 2>/dev/null || echo 0) / 1024)) MB"
done
