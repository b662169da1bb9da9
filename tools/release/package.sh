#!/usr/bin/env bash
# Builds the release package: dist/quarnel-<version>-win32.zip, one folder
# quarnel-<version>-win32/ holding
#   Quarnel.exe, quarnel-cli.exe, Signs.txt,    the programs and their signatures
#   SignsDeep.txt                                (the second for quarnel-cli --deep)
#   README.txt, LICENSE.txt                      for Windows users (packaging/), CRLF lines
#   Plugins\README.txt                           what belongs in the plug-ins folder
#   licences\                                    NOTICE.txt and the licences of what is bundled:
#                                                the MinGW-w64 and GCC runtimes, and pev's
#                                                signature database (GPL-2+) with its text
#
#   bash tools/release/package.sh                 the i686 product, built in build/win32 (preset win32)
#   bash tools/release/package.sh --arch win64    the same package from the x86_64 build (preset win64)
#   options: --tree DIR (another build tree)  --no-build (the tree is already built)
#            --out DIR (instead of dist/)     --check (unzip into a fresh folder and check it)
#
# --check unzips the package afresh and checks its files, the programs' headers, imports and
# resources, and then runs them under Wine where this host can: quarnel-cli.exe must find
# the Signs.txt beside it and name files with it, Quarnel.exe must start and keep running.
# Hosts that cannot execute 32-bit code check the i686 package without running it, or run it
# inside bash tools/wine/run-i686.sh --session.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
. tools/build/build-tree.sh

arch=win32 tree="" build=1 out=dist check=0
while [ $# -gt 0 ]; do
    case "$1" in
        --arch) arch=$2; shift ;;
        --tree) tree=$2; shift ;;
        --no-build) build=0 ;;
        --out) out=$2; shift ;;
        --check) check=1 ;;
        *) echo "usage: bash tools/release/package.sh [--arch win32|win64] [--tree DIR] [--no-build] [--out DIR] [--check]" >&2; exit 2 ;;
    esac
    shift
done
case "$arch" in
    win32) runner=tools/wine/wine32 strip=i686-w64-mingw32-strip bits=32 ;;
    win64) runner=tools/wine/wine64 strip=x86_64-w64-mingw32-strip bits=64 ;;
    *) echo "package: --arch is win32 or win64" >&2; exit 2 ;;
esac
tree=${tree:-build/$arch}
tree=$(cd "$(dirname "$tree")" && pwd)/$(basename "$tree")

version=$(sed -n 's/^project(Quarnel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
name=quarnel-$version-$arch

if [ "$build" -eq 1 ]; then
    if [ "$tree" = "$root/build/$arch" ]; then
        cmake --preset "$arch" >/dev/null
        cmake --build --preset "$arch" -j 2 --target Quarnel quarnel-cli signs_txt
    else
        cmake --preset "$arch" -B "$tree" >/dev/null
        cmake --build "$tree" -j 2 --target Quarnel quarnel-cli signs_txt
    fi
fi
# The program's signature files lie beside it, where it looks for them.
gui=$(tree_file "$tree" Quarnel.exe)
cli=$(tree_file "$tree" quarnel-cli.exe)
for f in "$(dirname "$gui")/Signs.txt" "$(dirname "$gui")/SignsDeep.txt"; do
    [ -f "$f" ] || { echo "package: $f is missing; build the tree first" >&2; exit 1; }
done

# Texts for Windows: placeholders filled in, CRLF line ends (Notepad before Windows 10
# shows a file of LF lines as one long line).
windows_text() {
    sed -e "s|@VERSION@|$version|g" -e "s|@BITS@|$bits|g" -e "s|@PEV_VERSION@|${pev_version:-}|g" \
        -e "s|@DATABASE@|${database:-}|g" -e "s|@SIGNS_IMPORTED@|${signs_imported:-}|g" -e 's/\r*$/\r/' "$@"
}

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/Plugins" "$dir/licences"
cp "$gui" "$cli" "$(dirname "$gui")/Signs.txt" "$(dirname "$gui")/SignsDeep.txt" "$dir/"
# The symbols stay in the build tree; users get the programs alone.
if command -v "$strip" >/dev/null; then "$strip" "$dir/Quarnel.exe" "$dir/quarnel-cli.exe"; fi

# The imported part of Signs.txt names its database; its licence and its source go along.
database=$(sed -n 's/^; Imported from \(.*\) (Debian.s pev package.*/\1/p' "$dir/Signs.txt" | head -1)
signs_imported=""
if [ -n "$database" ]; then
    [ -f "$database" ] || { echo "package: Signs.txt was imported from $database, which is gone" >&2; exit 1; }
    pev_version=$(dpkg-query -W -f='${Version}' pev)
    signs_imported=", then signatures imported from pev's database"
    cp "$database" "$dir/licences/pev-userdb.txt"
    windows_text /usr/share/doc/pev/copyright >"$dir/licences/pev.txt"
    windows_text /usr/share/common-licenses/GPL-2 >"$dir/licences/GPL-2.txt"
fi
windows_text packaging/README.txt >"$dir/README.txt"
windows_text LICENSE >"$dir/LICENSE.txt"
windows_text packaging/Plugins-README.txt >"$dir/Plugins/README.txt"
if [ -n "$database" ]; then
    windows_text packaging/NOTICE.txt packaging/NOTICE-pev.txt >"$dir/licences/NOTICE.txt"
else
    windows_text packaging/NOTICE.txt >"$dir/licences/NOTICE.txt"
fi
# The programs are linked statically with the MinGW-w64 runtime (winpthreads among it) and
# with GCC's support libraries.
windows_text /usr/share/doc/mingw-w64-common/copyright >"$dir/licences/mingw-w64.txt"
windows_text /usr/share/doc/gcc-mingw-w64-base/copyright >"$dir/licences/gcc-runtime.txt"

rm -f "$out/$name.zip"
(cd "$stage" && zip -q -r -X "$out/$name.zip" "$name")
echo "package: $out/$name.zip"
unzip -l "$out/$name.zip"

[ "$check" -eq 1 ] || exit 0

fresh=$(mktemp -d)
trap 'rm -rf "$stage" "$fresh"' EXIT
(cd "$fresh" && unzip -q "$out/$name.zip")
app=$fresh/$name
failed=0

# The files, exactly.
expected="LICENSE.txt Plugins/README.txt Quarnel.exe README.txt Signs.txt SignsDeep.txt licences/NOTICE.txt licences/gcc-runtime.txt licences/mingw-w64.txt quarnel-cli.exe"
[ -n "$database" ] && expected="$expected licences/GPL-2.txt licences/pev-userdb.txt licences/pev.txt"
found=$(cd "$app" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
expected=$(echo "$expected" | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
if [ "$found" = "$expected" ]; then
    echo "check: the package holds $found"
else
    echo "check: the package holds \"$found\", expected \"$expected\"" >&2
    failed=1
fi
for text in README.txt LICENSE.txt Plugins/README.txt licences/NOTICE.txt; do
    if grep -q '@[A-Z_]*@' "$app/$text" || [ "$(grep -c $'\r$' "$app/$text")" -ne "$(wc -l <"$app/$text")" ]; then
        echo "check: $text has a placeholder left or a line without CRLF" >&2
        failed=1
    fi
done

# The programs' headers: the architecture, the subsystem, no DLL but the system's, and in
# Quarnel.exe the icon, the common-controls manifest and the version.
if ! /usr/bin/python3 - "$arch" "$app" <<'PYTHON'
import os, sys
import pefile

arch, app = sys.argv[1], sys.argv[2]
machine = {"win32": 0x14C, "win64": 0x8664}[arch]
# Windows' own libraries; bcrypt (digests), crypt32 and wintrust (signatures) since Windows Vista.
system = {"advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll",
          "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "user32.dll", "uxtheme.dll", "wintrust.dll"}
failed = False
for name, subsystem in (("Quarnel.exe", 2), ("quarnel-cli.exe", 3)):
    pe = pefile.PE(os.path.join(app, name))
    problems = []
    if pe.FILE_HEADER.Machine != machine:
        problems.append("machine %#x" % pe.FILE_HEADER.Machine)
    if pe.OPTIONAL_HEADER.Subsystem != subsystem:
        problems.append("subsystem %d" % pe.OPTIONAL_HEADER.Subsystem)
    imports = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    problems += ["needs " + dll for dll in imports if dll not in system]
    if name == "Quarnel.exe":
        resources = {}
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            resources[kind.id] = kind
        icons = resources.get(pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        if not icons or 1 not in [entry.id for entry in icons.directory.entries]:
            problems.append("no icon 1")
        else:
            language = icons.directory.entries[0].directory.entries[0].data.struct
            group = pe.get_data(language.OffsetToData, language.Size)
            sizes = sorted(group[6 + 14 * i] or 256 for i in range(group[4]))
            if not {16, 32, 48} <= set(sizes):
                problems.append("icon sizes %s" % sizes)
        manifest = resources.get(pefile.RESOURCE_TYPE["RT_MANIFEST"])
        if not manifest:
            problems.append("no manifest")
        else:
            language = manifest.directory.entries[0].directory.entries[0].data.struct
            if b"Microsoft.Windows.Common-Controls" not in pe.get_data(language.OffsetToData, language.Size):
                problems.append("the manifest asks for no common controls")
        if pefile.RESOURCE_TYPE["RT_VERSION"] not in resources:
            problems.append("no version")
    if problems:
        print("check: %s: %s" % (name, ", ".join(problems)), file=sys.stderr)
        failed = True
    else:
        print("check: %s is %s, subsystem %d, imports only %s%s" % (
            name, arch, subsystem, " ".join(imports), "; icon, manifest and version present" if name == "Quarnel.exe" else ""))
sys.exit(1 if failed else 0)
PYTHON
then
    failed=1
fi

# Naming: quarnel-cli must call the two programs what they are, and name a packed sample
# with the package's Signs.txt.
expected_cli="MinGW-w64 i686 console" expected_gui="MinGW-w64 i686 GUI"
if [ "$arch" = win64 ]; then expected_cli="MinGW-w64 x86-64 console" expected_gui="MinGW-w64 x86-64 GUI"; fi
targets=("$app/quarnel-cli.exe" "$app/Quarnel.exe")
expected=("$expected_cli" "$expected_gui")
if [ -f /usr/share/clamav-testfiles/clam-upx.exe ]; then
    targets+=(/usr/share/clamav-testfiles/clam-upx.exe)
    expected+=("UPX 2.90 (LZMA) -> Markus Oberhumer, Laszlo Molnar & John Reiser")
fi
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
# check_names WHO PATH-FORM COMMAND...: runs COMMAND --json on the targets, their paths in
# PATH-FORM (unix or windows), and compares the names it gives with the expected ones.
check_names() {
    local who=$1 form=$2 output got i
    shift 2
    local args=()
    for t in "${targets[@]}"; do
        if [ "$form" = windows ]; then args+=("$(winpath "$t")"); else args+=("$t"); fi
    done
    # One worker thread for the i686 programs: where the host runs 64-bit code only they run under
    # qemu's user-mode emulation, which loses Wine's thread segments once two workers run at once.
    local jobs=()
    if [ "$arch" = win32 ]; then jobs=(-j 1); fi
    output=$(cd "$fresh" && "$@" --json "${jobs[@]}" "${args[@]}" 2>/dev/null | tr -d '\r') || true
    for i in "${!targets[@]}"; do
        got=$(printf '%s\n' "$output" | jq -r --arg file "${args[$i]}" 'select(.file == $file) | .identification // empty')
        if [ "$got" = "${expected[$i]}" ]; then
            echo "check: $who names $(basename "${targets[$i]}") \"$got\""
        else
            echo "check: $who: $(basename "${targets[$i]}"): expected \"${expected[$i]}\", got \"$got\"" >&2
            failed=1
        fi
    done
}

# Running them: only where this host runs the package's code.
if [ -z "${WINEPREFIX:-}" ]; then export WINEPREFIX=$root/build/wineprefix-package; fi
. tools/wine/wine-env.sh
if ! timeout 120 "$root/$runner" cmd /c exit >/dev/null 2>&1 </dev/null; then
    echo "check: this host cannot run $arch programs; they were checked without running them"
    # A quarnel-cli that runs here still tells whether they are the programs they should be.
    if native=$(tree_file "$root/build/native" quarnel-cli 2>/dev/null); then
        check_names "the native quarnel-cli with the package's Signs.txt" unix "$native" --signs "$app/Signs.txt"
    elif x86_64=$(tree_file "$root/build/win64" quarnel-cli.exe 2>/dev/null); then
        check_names "the x86_64 quarnel-cli.exe with the package's Signs.txt" windows \
            "$root/tools/wine/wine64" "$x86_64" --signs "$(winpath "$app/Signs.txt")"
    fi
    exit "$failed"
fi

check_names "quarnel-cli.exe from the fresh unzip" windows "$root/$runner" "$(winpath "$app/quarnel-cli.exe")"
# README.txt sends users to the front end's own help.
# The help is read whole: a reader that stops at the first match would close the pipe under
# the program, which then rightly reports the lost output and fails.
help=$(cd "$fresh" && "$root/$runner" "$(winpath "$app/quarnel-cli.exe")" --help 2>/dev/null) || help=""
if grep -qi usage <<<"$help"; then
    echo "check: quarnel-cli.exe --help prints its usage"
else
    echo "check: quarnel-cli.exe --help prints no usage" >&2
    failed=1
fi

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
