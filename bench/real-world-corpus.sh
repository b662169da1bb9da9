#!/usr/bin/env bash
# A labelled corpus of PE files built elsewhere: the Windows binaries that npm packages ship, as
# their projects' own toolchains made them (Go, Rust for MSVC and GNU, Microsoft's C/C++ tools,
# .NET Framework and .NET's apphost, Delphi, GHC, Zig, and C++ linked by lld-link).
#
#   bash bench/real-world-corpus.sh [OUT]          (OUT defaults to /work/realworld)
#
# Fetches each pinned package of bench/real-world-corpus.packages with `npm pack` (a tarball:
# nothing is installed, no script of the package runs) into OUT/cache, once; copies every PE
# file it holds to OUT/files/<package>/, and labels them with bench/real-world-label.py into
# OUT/labels.tsv (path, family, version, evidence) by evidence read with pefile, never by name.
# bench/detections-report.py --labels OUT/labels.tsv scores quarnel-cli against them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-/work/realworld}
mkdir -p "$out/cache" "$out/files"
out=$(cd "$out" && pwd)
: >"$out/siblings.tsv"
py=/usr/bin/python3
$py -c 'import pefile' 2>/dev/null || { echo "real-world-corpus: python3-pefile is missing (apt-get install python3-pefile)" >&2; exit 1; }

# The tarball of NAME@VERSION, fetched once.
fetch() {
    local package=$1 dir
    dir=$out/cache/$(echo "$package" | tr '/@' '__')
    if ! ls "$dir"/*.tgz >/dev/null 2>&1; then
        mkdir -p "$dir"
        (cd "$dir" && npm pack --ignore-scripts --silent "$package" >/dev/null) || {
            echo "real-world-corpus: skipped $package (npm pack failed)" >&2
            return 1
        }
    fi
    ls "$dir"/*.tgz | head -1
}

# Every PE file in a tarball (or those whose path in the package matches ONLY), copied under
# OUT/files/FOLDER with its path in the package.
extract_pe() {
    local tgz=$1 folder=$2 only=${3:-*} work
    work=$(mktemp -d)
    tar xzf "$tgz" -C "$work"
    rm -rf "${out:?}/files/$folder"
    mkdir -p "$out/files/$folder"
    $py - "$work" "$out/files/$folder" "$only" <<'PY'
import fnmatch, os, shutil, struct, sys
src, dst, only = sys.argv[1], sys.argv[2], sys.argv[3]
for root, _, names in os.walk(src):
    for name in names:
        path = os.path.join(root, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            head = f.read(4096)
        if len(head) < 64 or head[:2] != b"MZ":
            continue
        lfanew = struct.unpack_from("<I", head, 0x3C)[0]
        with open(path, "rb") as f:
            f.seek(lfanew)
            if f.read(4) != b"PE\0\0":
                continue
        rel = os.path.relpath(path, src).split(os.sep, 1)[-1]  # below the tarball's top folder
        if not fnmatch.fnmatch(rel, only):
            continue
        shutil.copyfile(path, os.path.join(dst, rel.replace(os.sep, "_")))
PY
    rm -rf "$work"
}

# The "rustc version ..." text in the ELF build of the same release.
sibling_rustc() {
    local tgz=$1 work
    work=$(mktemp -d)
    tar xzf "$tgz" -C "$work"
    find "$work" -type f -print0 | xargs -0 -r file | grep -E 'ELF' | cut -d: -f1 | while read -r elf; do
        readelf -p .comment "$elf" 2>/dev/null | grep -o -m1 'rustc version .*' || true
    done | head -1
    rm -rf "$work"
}

while read -r package extra; do
    case "$package" in '' | '#'*) continue ;; esac
    tgz=$(fetch "$package") || continue
    folder=$(echo "$package" | tr '/@' '__')
    only='*'
    case "${extra:-}" in only=*) only=${extra#only=} extra= ;; esac
    extract_pe "$tgz" "$folder" "$only"
    if [ -n "${extra:-}" ]; then
        sibling=${extra#sibling=}
        if stgz=$(fetch "$sibling"); then
            text=$(sibling_rustc "$stgz")
            [ -n "$text" ] && printf '%s\t%s\n' "$folder" "$text" >>"$out/siblings.tsv"
        fi
    fi
done <"$root/bench/real-world-corpus.packages"

# Installers made by the installers' own compilers: each pinned Inno Setup compiler, run under
# Wine's 32-bit loader where it is there, builds one small installer per compression.
wine=/usr/lib/wine/wine
if [ -x "$wine" ]; then
    export WINEPREFIX=${WINEPREFIX:-$out/wineprefix} WINEDEBUG=-all
    work=$(mktemp -d)
    echo "a file to install" >"$work/payload.txt"
    for tgz in "$out"/cache/innosetup-compiler_*/*.tgz; do
        [ -e "$tgz" ] || continue
        version=$(basename "$(dirname "$tgz")" | sed 's/^innosetup-compiler_//')
        rm -rf "$work/iscc" && mkdir "$work/iscc" && tar xzf "$tgz" -C "$work/iscc"
        for compression in zip bzip lzma lzma2; do
            folder=inno-built_${version}_$compression
            rm -rf "${out:?}/files/$folder" && mkdir -p "$out/files/$folder"
            printf '[Setup]\nAppName=Probe\nAppVersion=1.0\nDefaultDirName={tmp}\\Probe\nOutputDir=%s\nOutputBaseFilename=setup\nCompression=%s\n[Files]\nSource: "payload.txt"; DestDir: "{app}"\n' \
                "Z:${out//\//\\}\\files\\$folder" "$compression" >"$work/probe.iss"
            (cd "$work" && timeout 300 "$wine" iscc/package/bin/ISCC.exe /Q probe.iss >/dev/null 2>&1) ||
                echo "real-world-corpus: Inno Setup $version could not build with $compression" >&2
        done
    done
    rm -rf "$work"
else
    echo "real-world-corpus: no Wine, so no Inno Setup installers are built" >&2
fi

$py "$root/bench/real-world-label.py" "$out/files" --siblings "$out/siblings.tsv" >"$out/labels.tsv" 2>"$out/unlabelled.txt"
echo "real-world-corpus: $(($(wc -l <"$out/labels.tsv") - 1)) labelled files in $out/labels.tsv; $(wc -l <"$out/unlabelled.txt") unlabelled (listed in $out/unlabelled.txt)"
