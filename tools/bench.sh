#!/usr/bin/env bash
# Times one analysis against a generated 4,000-line signature file, natively and under Wine,
# and prints the figures (milliseconds per analysis, queue checks per analysis, the cost of one
# empty queue check under Wine):
#
#   bash tools/bench.sh [FILE]
#
# FILE defaults to Wine's 32-bit notepad.exe. Builds what it needs in its own trees:
#   build/native-bench      clang, Release, no sanitizers (as the tests' native tree, else)
#   build/native-bench-gcc  gcc, Release
#   build/win64-bench       x86_64 mingw-w64, Release: run by the 64-bit Wine loader, since
#                           hosts without 32-bit support cannot run the i686 program
# and runs Wine in its own prefix, build/wineprefix-bench, inside one Xvfb.
# Exit status 0 when every figure is within its target.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=2

file="${1:-}"
if [ -z "$file" ]; then
    for candidate in /usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe \
                     /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe; do
        if [ -f "$candidate" ]; then file=$candidate; break; fi
    done
fi
[ -f "$file" ] || { echo "bench: no file to analyse; name one: bash tools/bench.sh FILE" >&2; exit 2; }
file=$(realpath "$file")

build() {  # build DIR TARGET CMAKE-ARGS...
    local dir=$1 target=$2
    shift 2
    cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null &&
        cmake --build "$dir" -j "$jobs" --target "$target" >"$dir.log" 2>&1 ||
        { tail -30 "$dir.log"; echo "bench: building $target in $dir failed" >&2; exit 1; }
}

echo "== building"
build build/native-bench core_bench -DQUARNEL_SANITIZE=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
build build/native-bench-gcc core_bench -DQUARNEL_SANITIZE=OFF -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
build build/win64-bench analyze_bench -DCMAKE_TOOLCHAIN_FILE=cmake/Mingw-x86_64.cmake

status=0
for tree in native-bench native-bench-gcc; do
    mkdir -p "build/$tree/bench-data"
    for mode in "" --keep-memory; do
        case $tree in
        native-bench) echo "== native, clang $mode" ;;
        *) echo "== native, gcc $mode" ;;
        esac
        "build/$tree/bench/core_bench" $mode "$file" "build/$tree/bench-data" || status=1
    done
done

echo "== Wine (x86_64 build, 64-bit loader, virtual desktop in Xvfb)"
work="$root/build/win64-bench/bench-data"
mkdir -p "$work"
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
export WINEPREFIX="$root/build/wineprefix-bench"
# Wine's server and services start first, detached, so the timed runs do not pay for them.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    . tools/wine-env.sh
    wineserver -p >/dev/null 2>&1 </dev/null
    tools/wine64 cmd /c exit >/dev/null 2>&1 </dev/null
    tools/wine64 build/win64-bench/bench/analyze_bench.exe "$1" "$2"
    rc=$?
    wineserver -k >/dev/null 2>&1
    exit $rc' bench "$(windows "$file")" "$(windows "$work")" || status=1
exit $status
