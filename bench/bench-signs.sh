#!/usr/bin/env bash
# Times one analysis against a generated 4,000-line signature file, natively and under Wine,
# and prints the figures (milliseconds per analysis, queue checks per analysis, the cost of one
# empty queue check under Wine):
#
#   bash bench/bench-signs.sh [FILE]
#
# FILE defaults to Wine's 32-bit notepad.exe. Builds what it needs through the presets:
#   release      clang, Release, no sanitizers (as the tests' native tree, else)
#   release-gcc  gcc, Release
#   win64        x86_64 mingw-w64, Release: run by the 64-bit Wine loader, since hosts
#                without 32-bit support cannot run the i686 program
# and runs Wine in its own prefix, build/wineprefix-bench, inside one Xvfb.
# Exit status 0 when every figure is within its target.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=2
. tools/build/build-tree.sh

file="${1:-}"
if [ -z "$file" ]; then
    for candidate in /usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe \
                     /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe; do
        if [ -f "$candidate" ]; then file=$candidate; break; fi
    done
fi
[ -f "$file" ] || { echo "bench: no file to analyse; name one: bash bench/bench-signs.sh FILE" >&2; exit 2; }
file=$(realpath "$file")

build() {  # build PRESET TARGET
    local log=build/bench-$1.log
    mkdir -p build
    cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs" --target "$2" >"$log" 2>&1 ||
        { tail -30 "$log"; echo "bench: building $2 with the preset $1 failed" >&2; exit 1; }
}

echo "== building"
build release core_bench
build release-gcc core_bench
build win64 analyze_bench

status=0
for preset in release release-gcc; do
    mkdir -p "build/$preset/bench-data"
    for mode in "" --keep-memory; do
        case $preset in
        release) echo "== native, clang $mode" ;;
        *) echo "== native, gcc $mode" ;;
        esac
        "$(tree_file "build/$preset" core_bench)" $mode "$file" "build/$preset/bench-data" || status=1
    done
done

echo "== Wine (x86_64 build, 64-bit loader, virtual desktop in Xvfb)"
work="$root/build/win64/bench-data"
mkdir -p "$work"
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
export WINEPREFIX="$root/build/wineprefix-bench"
analyze_bench=$(tree_file build/win64 analyze_bench.exe) || exit 1
# Wine's server and services start first, detached, so the timed runs do not pay for them.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    . tools/wine/wine-env.sh
    with_wine_server tools/wine/wine64 "$@"' bench "$analyze_bench" "$(windows "$file")" "$(windows "$work")" || status=1
exit $status
