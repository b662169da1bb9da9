#!/usr/bin/env bash
# Builds the release package: dist/quarnel-<version>-win32.zip holding Quarnel.exe,
# quarnel-cli.exe, Signs.txt, an empty Plugins folder, the README and the licence notes, in
# one folder quarnel-<version>-win32/.
#
#   bash tools/package.sh                 the i686 product, built in build/win32
#   bash tools/package.sh --arch win64    the same package from the x86_64 build (build/win64)
#   options: --tree DIR (another build tree)  --no-build (the tree is already built)
#            --out DIR (instead of dist/)     --check (unzip into a fresh folder and run it)
#
# --check runs the unzipped programs under Wine: quarnel-cli.exe must find the Signs.txt
# beside it and name files with it, and Quarnel.exe must start and keep running. On hosts that
# cannot execute 32-bit code, check the i686 package inside bash tools/run-i686.sh --session.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

arch=win32 tree="" build=1 out=dist check=0
while [ $# -gt 0 ]; do
    case "$1" in
        --arch) arch=$2; shift ;;
        --tree) tree=$2; shift ;;
        --no-build) build=0 ;;
        --out) out=$2; shift ;;
        --check) check=1 ;;
        *) echo "usage: bash tools/package.sh [--arch win32|win64] [--tree DIR] [--no-build] [--out DIR] [--check]" >&2; exit 2 ;;
    esac
    shift
done
case "$arch" in
    win32) toolchain=cmake/Mingw-i686.cmake runner=tools/wine32 strip=i686-w64-mingw32-strip ;;
    win64) toolchain=cmake/Mingw-x86_64.cmake runner=tools/wine64 strip=x86_64-w64-mingw32-strip ;;
    *) echo "package: --arch is win32 or win64" >&2; exit 2 ;;
esac
tree=${tree:-build/$arch}
tree=$(cd "$(dirname "$tree")" && pwd)/$(basename "$tree")

version=$(sed -n 's/^project(Quarnel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
name=quarnel-$version-$arch

if [ "$build" -eq 1 ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
    cmake --build "$tree" -j 2 --target Quarnel quarnel-cli signs_txt
fi
for f in "$tree/src/Quarnel.exe" "$tree/src/cli/quarnel-cli.exe" "$tree/src/Signs.txt"; do
    [ -f "$f" ] || { echo "package: $f is missing; build the tree first" >&2; exit 1; }
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/Plugins" "$dir/licences"
cp "$tree/src/Quarnel.exe" "$tree/src/cli/quarnel-cli.exe" "$tree/src/Signs.txt" README.md "$dir/"
# The symbols stay in the build tree; users get the programs alone.
if command -v "$strip" >/dev/null; then "$strip" "$dir/Quarnel.exe" "$dir/quarnel-cli.exe"; fi
# Licence notes: the imported signatures come from pev; the programs are linked statically
# with the MinGW-w64 runtime and GCC's support libraries.
for package in pev mingw-w64-common gcc-mingw-w64-base; do
    if [ -f "/usr/share/doc/$package/copyright" ]; then
        cp "/usr/share/doc/$package/copyright" "$dir/licences/$package.txt"
    fi
done
cat >"$dir/licences/NOTICE.txt" <<NOTICE
Quarnel $version

Signs.txt: the lines before "; Imported from" are Quarnel's own signatures. The lines after it
are generated from the PEiD-format database userdb.txt of the pev package (Debian package pev,
GPL-2+ with the OpenSSL exception; see pev.txt): its entries marked ep_only = true, in its order,
with names made safe for the signature format.

Quarnel.exe and quarnel-cli.exe are linked statically with the MinGW-w64 runtime (see
mingw-w64-common.txt) and with GCC's libstdc++, libgcc and winpthreads (see
gcc-mingw-w64-base.txt; GCC Runtime Library Exception).
NOTICE
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -r -X "$out/$name.zip" "$name")
echo "package: $out/$name.zip"
unzip -l "$out/$name.zip"

[ "$check" -eq 1 ] || exit 0

# A fresh unzip, run under Wine.
fresh=$(mktemp -d)
trap 'rm -rf "$stage" "$fresh"' EXIT
(cd "$fresh" && unzip -q "$out/$name.zip")
app=$fresh/$name
[ -d "$app/Plugins" ] || { echo "check: no Plugins folder in the package" >&2; exit 1; }
if [ -z "${WINEPREFIX:-}" ]; then export WINEPREFIX=$root/build/wineprefix-package; fi
. tools/wine-env.sh
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

expected_cli="MinGW-w64 GCC i686 console" expected_gui="MinGW-w64 GCC i686 GUI"
if [ "$arch" = win64 ]; then expected_cli="MinGW-w64 GCC x86-64 console" expected_gui="MinGW-w64 GCC x86-64 GUI"; fi
targets=("$app/quarnel-cli.exe" "$app/Quarnel.exe")
expected=("$expected_cli" "$expected_gui")
if [ -f /usr/share/clamav-testfiles/clam-upx.exe ]; then
    targets+=(/usr/share/clamav-testfiles/clam-upx.exe)
    expected+=("UPX 2.90 (LZMA) -> Markus Oberhumer, Laszlo Molnar & John Reiser")
fi
args=()
for t in "${targets[@]}"; do args+=("$(winpath "$t")"); done
failed=0
# One worker thread for the i686 check: where the host runs 64-bit code only, it runs under
# qemu's user-mode emulation, which loses Wine's thread segments once two workers run at once.
jobs=()
if [ "$arch" = win32 ]; then jobs=(-j 1); fi
output=$(cd "$fresh" && "$root/$runner" "$(winpath "$app/quarnel-cli.exe")" "${jobs[@]}" "${args[@]}" 2>/dev/null | tr -d '\r') || true
for i in "${!targets[@]}"; do
    # The path goes through the environment: awk -v would read its backslashes as escapes.
    got=$(printf '%s\n' "$output" | file="${args[$i]}" awk '$0 == "File: " ENVIRON["file"] { found = 1; next }
        found && /^  Information:/ { sub(/^  Information: */, ""); print; exit }')
    if [ "$got" = "${expected[$i]}" ]; then
        echo "check: quarnel-cli.exe from the fresh unzip names $(basename "${targets[$i]}") \"$got\""
    else
        echo "check: $(basename "${targets[$i]}"): expected \"${expected[$i]}\", got \"$got\"" >&2
        failed=1
    fi
done

# Quarnel.exe: started from the unzipped folder, it must still be running after a while
# (a missing DLL or a crash at start-up ends it at once); then it is ended.
log=$fresh/quarnel.log
(cd "$app" && exec "$root/$runner" "$(winpath "$app/Quarnel.exe")") >"$log" 2>&1 &
pid=$!
sleep 5
if kill -0 "$pid" 2>/dev/null; then
    echo "check: Quarnel.exe from the fresh unzip started and is running"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
else
    wait "$pid" 2>/dev/null && rc=0 || rc=$?
    echo "check: Quarnel.exe ended at start-up (status $rc):" >&2
    cat "$log" >&2
    failed=1
fi
exit "$failed"
