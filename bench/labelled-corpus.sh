#!/usr/bin/env bash
# A labelled corpus of PE files whose origin is known because they are built here or taken from
# the Debian package that ships them: MinGW-w64 GCC (C, C++, Fortran; posix and win32 threads),
# clang + lld against the MinGW-w64 sysroot, Go, Rust and Nim cross builds, mcs and Mono's assemblies, makensis
# installers, the MSVC-built launchers of Python's packaging tools, EFI images, the packed samples
# of clamav-testfiles and Wine's modules.
#
#   bash bench/labelled-corpus.sh [--install] [OUT]      (OUT defaults to build/labelled-corpus)
#
# Writes the files under OUT and OUT/labels.tsv: path, family, version the file carries (or -),
# and how the file came to be. The labels come from how each file was made, never from the file
# itself. --install first installs the packages of bench/labelled-corpus.packages. A source that
# is missing is skipped with a message. No binary is committed; bench/detections-report.py scores
# quarnel-cli against the labels.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "${1:-}" = "--install" ]; then
    shift
    mapfile -t packages < <(grep -v '^#' bench/labelled-corpus.packages | grep .)
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
fi
out=${1:-$root/build/labelled-corpus}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
labels=$out/labels.tsv
printf 'path\tfamily\tversion\torigin\n' >"$labels"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

label() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "${3:--}" "$4" >>"$labels"; }
have() { command -v "$1" >/dev/null 2>&1; }
skip() { echo "labelled-corpus: skipped $1 ($2)"; }
# Copies a shipped file in under its family's folder and labels it.
take() {  # FAMILY VERSION ORIGIN FILE
    local dir=$out/$1/shipped
    mkdir -p "$dir"
    local name
    name=$(echo "$4" | sed 's|^/||; s|/|_|g')
    cp "$4" "$dir/$name" && label "$dir/$name" "$1" "$2" "$3"
}

cat >"$work/console.c" <<'EOF'
#include <stdio.h>
int main(int argc, char** argv) { printf("%d %s\n", argc, argv[0]); return 0; }
EOF
cat >"$work/gui.c" <<'EOF'
#include <windows.h>
int WINAPI WinMain(HINSTANCE i, HINSTANCE p, LPSTR c, int s) { MessageBoxA(0, c, "x", 0); return 0; }
EOF
cat >"$work/dll.c" <<'EOF'
#include <windows.h>
__declspec(dllexport) int Twice(int x) { return 2 * x; }
BOOL WINAPI DllMain(HINSTANCE i, DWORD r, LPVOID p) { return TRUE; }
EOF
cat >"$work/hello.cpp" <<'EOF'
#include <iostream>
#include <map>
#include <string>
int main(int argc, char** argv) {
    std::map<std::string, int> seen;
    for (int i = 0; i < argc; ++i) ++seen[argv[i]];
    try { if (seen.size() > 3) throw std::runtime_error("many"); } catch (const std::exception& e) { std::cout << e.what(); }
    std::cout << seen.size() << std::endl;
}
EOF
cat >"$work/hello.f90" <<'EOF'
program hello
  print *, 'hello'
end program hello
EOF

# --- MinGW-w64 GCC: C (posix and win32 thread models), C++, Fortran
gcc_version() { "$1" -dumpfullversion 2>/dev/null || "$1" -dumpversion; }
for arch in i686 x86_64; do
    for model in posix win32; do
        cc=$arch-w64-mingw32-gcc-$model
        if ! have "$cc"; then skip "$cc" "not installed"; continue; fi
        ver=$(gcc_version "$cc")
        dir=$out/gcc-mingw/$arch-$model
        mkdir -p "$dir"
        for opt in O0 O2 Os-s; do
            flags=(-"${opt%%-*}")
            [ "$opt" = Os-s ] && flags+=(-s)
            "$cc" "${flags[@]}" -o "$dir/console-$opt.exe" "$work/console.c" &&
                label "$dir/console-$opt.exe" gcc-mingw "$ver" "$cc ${flags[*]} console C"
            "$cc" "${flags[@]}" -mwindows -o "$dir/gui-$opt.exe" "$work/gui.c" &&
                label "$dir/gui-$opt.exe" gcc-mingw "$ver" "$cc ${flags[*]} -mwindows GUI C"
            "$cc" "${flags[@]}" -shared -o "$dir/lib-$opt.dll" "$work/dll.c" &&
                label "$dir/lib-$opt.dll" gcc-mingw "$ver" "$cc ${flags[*]} -shared DLL C"
        done
        cxx=$arch-w64-mingw32-g++-$model
        if have "$cxx"; then
            for opt in O0 O2; do
                "$cxx" -"$opt" -static -o "$dir/cxx-$opt.exe" "$work/hello.cpp" &&
                    label "$dir/cxx-$opt.exe" gcc-mingw "$ver" "$cxx -$opt -static C++"
            done
            "$cxx" -O2 -static-libgcc -static-libstdc++ -s -o "$dir/cxx-s.exe" "$work/hello.cpp" &&
                label "$dir/cxx-s.exe" gcc-mingw "$ver" "$cxx -O2 -s C++"
        fi
        fc=$arch-w64-mingw32-gfortran-$model
        if have "$fc"; then
            "$fc" -O2 -static -o "$dir/fortran.exe" "$work/hello.f90" &&
                label "$dir/fortran.exe" gcc-mingw "$ver" "$fc -O2 -static Fortran"
        fi
    done
done

# MinGW-w64 programs built elsewhere and shipped by Debian: linux-perf's PE test program, and
# zlib's DLL of libz-mingw-w64 (other GCC and runtime versions than the toolchain's here).
for f in /usr/lib/perf-core/tests/pe-file.exe /usr/x86_64-w64-mingw32/lib/zlib1.dll /usr/i686-w64-mingw32/lib/zlib1.dll; do
    [ -f "$f" ] && take gcc-mingw - "$(dpkg -S "$f" 2>/dev/null | cut -d: -f1) (MinGW-w64 GCC build)" "$f"
done

# --- clang + lld against the MinGW-w64 sysroot (GCC's start-up objects and libraries)
if have clang && have ld.lld; then
    for arch in i686 x86_64; do
        gccdir=$(ls -d /usr/lib/gcc/$arch-w64-mingw32/*-posix 2>/dev/null | head -1)
        if [ -z "$gccdir" ]; then skip "clang $arch" "no MinGW-w64 GCC library folder"; continue; fi
        dir=$out/clang-mingw/$arch
        mkdir -p "$dir"
        base=(clang --target=$arch-w64-mingw32 -fuse-ld=lld -L"$gccdir")
        for opt in O0 O2; do
            "${base[@]}" -"$opt" -o "$dir/console-$opt.exe" "$work/console.c" &&
                label "$dir/console-$opt.exe" clang-mingw - "clang $arch -$opt console C, lld"
            "${base[@]}" -"$opt" -mwindows -o "$dir/gui-$opt.exe" "$work/gui.c" &&
                label "$dir/gui-$opt.exe" clang-mingw - "clang $arch -$opt GUI C, lld"
            "${base[@]}" -"$opt" -shared -o "$dir/lib-$opt.dll" "$work/dll.c" &&
                label "$dir/lib-$opt.dll" clang-mingw - "clang $arch -$opt DLL C, lld"
        done
        "${base[@]}" -O2 -s -o "$dir/console-s.exe" "$work/console.c" &&
            label "$dir/console-s.exe" clang-mingw - "clang $arch -O2 -s console C, lld"
        clang++ --target=$arch-w64-mingw32 -fuse-ld=lld -L"$gccdir" -O2 -static -o "$dir/cxx.exe" "$work/hello.cpp" \
            2>/dev/null && label "$dir/cxx.exe" clang-mingw - "clang++ $arch -O2 -static C++, lld"
    done
else
    skip "clang + lld" "not installed"
fi

# --- Go cross builds
if have go; then
    gover=$(go env GOVERSION)
    mkdir -p "$work/gohello"
    cat >"$work/gohello/main.go" <<'EOF'
package main

import (
	"fmt"
	"os"
)

func main() { fmt.Println("hello", len(os.Args)) }
EOF
    (cd "$work/gohello" && go mod init example.org/hello >/dev/null 2>&1)
    export GOCACHE=$work/gocache GOPATH=$work/gopath GOFLAGS=-mod=mod
    dir=$out/go
    mkdir -p "$dir"
    for goarch in 386 amd64 arm64; do
        for variant in plain stripped gui; do
            case $variant in
            plain) ldflags="" ;;
            stripped) ldflags="-s -w" ;;
            gui) ldflags="-H windowsgui" ;;
            esac
            f=$dir/hello-$goarch-$variant.exe
            (cd "$work/gohello" && GOOS=windows GOARCH=$goarch CGO_ENABLED=0 go build -ldflags="$ldflags" -o "$f" .) &&
                label "$f" go "$gover" "go build GOARCH=$goarch -ldflags='$ldflags'"
        done
    done
    if have x86_64-w64-mingw32-gcc-posix; then
        cat >"$work/gohello/c.go" <<'EOF'
package main

// int twice(int x) { return 2 * x; }
import "C"

var _ = C.twice(2)
EOF
        f=$dir/hello-amd64-cgo.exe
        (cd "$work/gohello" && GOOS=windows GOARCH=amd64 CGO_ENABLED=1 CC=x86_64-w64-mingw32-gcc-posix go build -o "$f" .) &&
            label "$f" go "$gover" "go build GOARCH=amd64 CGO_ENABLED=1 (mingw gcc)"
    fi
else
    skip "Go" "golang-go not installed"
fi

# --- Rust for the windows-gnu target: Debian's rustc with its standard library for Windows
# (libstd-rust-dev-windows), linked by MinGW-w64's gcc
rustc=/usr/bin/rustc
if [ -x "$rustc" ] && [ -d /usr/lib/rustlib/x86_64-pc-windows-gnu ] && have x86_64-w64-mingw32-gcc; then
    rustver=$("$rustc" --version | awk '{print $2}')
    dir=$out/rust
    mkdir -p "$dir"
    cat >"$work/hello.rs" <<'EOF'
use std::collections::HashMap;
fn main() {
    let mut seen = HashMap::new();
    for a in std::env::args() { *seen.entry(a).or_insert(0) += 1; }
    println!("hello {}", seen.len());
}
EOF
    cat >"$work/add.rs" <<'EOF'
#[no_mangle]
pub extern "C" fn add(a: i32, b: i32) -> i32 { a.checked_add(b).expect("overflow") }
EOF
    target=(--target x86_64-pc-windows-gnu -C linker=x86_64-w64-mingw32-gcc)
    for variant in debug release stripped; do
        case $variant in
        debug) flags=() ;;
        release) flags=(-O) ;;
        stripped) flags=(-O -C strip=symbols) ;;
        esac
        f=$dir/hello-$variant.exe
        "$rustc" "${target[@]}" "${flags[@]}" -o "$f" "$work/hello.rs" 2>/dev/null &&
            label "$f" rust "$rustver" "rustc ${flags[*]} --target x86_64-pc-windows-gnu"
    done
    f=$dir/add.dll
    "$rustc" "${target[@]}" -O --crate-type cdylib -o "$f" "$work/add.rs" 2>/dev/null &&
        label "$f" rust "$rustver" "rustc -O --crate-type cdylib --target x86_64-pc-windows-gnu"
else
    skip "Rust" "rustc or libstd-rust-dev-windows not installed"
fi

# --- Nim: Debian's nim compiles to C, which MinGW-w64's gcc compiles and links for Windows
if have nim; then
    dir=$out/nim
    mkdir -p "$dir"
    cat >"$work/hello.nim" <<'EOF'
import os, strutils, tables
var seen = initTable[string, int]()
for a in commandLineParams(): seen[a] = seen.getOrDefault(a) + 1
echo "hello ", seen.len, " ", join(commandLineParams(), ",")
EOF
    cat >"$work/twice.nim" <<'EOF'
proc twice*(x: cint): cint {.exportc, dynlib.} = x * 2
EOF
    for cpu in i386 amd64; do
        cc=$([ $cpu = amd64 ] && echo x86_64 || echo i686)-w64-mingw32-gcc-posix
        if ! have "$cc"; then skip "Nim $cpu" "$cc not installed"; continue; fi
        nimc=(nim c --hints:off -d:mingw --os:windows --cpu:$cpu --$cpu.windows.gcc.exe:$cc --$cpu.windows.gcc.linkerexe:$cc)
        for mode in debug release danger; do
            flags=()
            [ $mode != debug ] && flags=(-d:$mode)
            f=$dir/hello-$cpu-$mode.exe
            "${nimc[@]}" "${flags[@]}" --nimcache:"$work/nimcache-$cpu-$mode" -o:"$f" "$work/hello.nim" >/dev/null 2>&1 &&
                label "$f" nim - "nim c --cpu:$cpu ${flags[*]} ($cc)"
        done
        f=$dir/hello-$cpu-stripped.exe
        "${nimc[@]}" -d:release --nimcache:"$work/nimcache-$cpu-stripped" --passL:-s -o:"$f" "$work/hello.nim" >/dev/null 2>&1 &&
            label "$f" nim - "nim c --cpu:$cpu -d:release --passL:-s ($cc)"
        f=$dir/twice-$cpu.dll
        "${nimc[@]}" -d:release --app:lib --nimcache:"$work/nimcache-$cpu-lib" -o:"$f" "$work/twice.nim" >/dev/null 2>&1 &&
            label "$f" nim - "nim c --cpu:$cpu -d:release --app:lib ($cc)"
    done
else
    skip "Nim" "nim not installed"
fi

# --- .NET: mcs and Mono's own assemblies
if have mcs; then
    dir=$out/dotnet/mcs
    mkdir -p "$dir"
    cat >"$work/hello.cs" <<'EOF'
public static class Hello { public static int Main(string[] args) { System.Console.WriteLine(args.Length); return 0; } }
EOF
    cat >"$work/lib.cs" <<'EOF'
public static class Twice { public static int Of(int x) { return 2 * x; } }
EOF
    for target in exe winexe; do
        mcs -target:$target -out:"$dir/hello-$target.exe" "$work/hello.cs" >/dev/null &&
            label "$dir/hello-$target.exe" dotnet v4.0.30319 "mcs -target:$target"
    done
    mcs -target:library -out:"$dir/lib.dll" "$work/lib.cs" >/dev/null &&
        label "$dir/lib.dll" dotnet v4.0.30319 "mcs -target:library"
    mcs -target:exe -platform:x86 -out:"$dir/hello-x86.exe" "$work/hello.cs" >/dev/null &&
        label "$dir/hello-x86.exe" dotnet v4.0.30319 "mcs -platform:x86"
    mcs -target:exe -platform:x64 -out:"$dir/hello-x64.exe" "$work/hello.cs" >/dev/null &&
        label "$dir/hello-x64.exe" dotnet v4.0.30319 "mcs -platform:x64"
else
    skip "mcs" "mono-mcs not installed"
fi
n=0
for f in /usr/lib/mono/4.5/*.dll /usr/lib/mono/4.5/*.exe /usr/lib/mono/gac/*/*/*.dll; do
    [ -f "$f" ] || continue
    take dotnet - "Mono assembly (libmono-*)" "$f"
    n=$((n + 1))
    [ $n -ge 60 ] && break
done

# --- NSIS installers written by makensis, one per stub
if have makensis; then
    nsisver=$(makensis -VERSION | sed 's/^v//')
    dir=$out/nsis
    mkdir -p "$dir"
    for target in x86-ansi x86-unicode amd64-unicode; do
        cat >"$work/setup-$target.nsi" <<EOF
Target $target
OutFile "$dir/setup-$target.exe"
RequestExecutionLevel user
Section
  DetailPrint "hello"
SectionEnd
EOF
        makensis -V1 "$work/setup-$target.nsi" >/dev/null &&
            label "$dir/setup-$target.exe" nsis "$nsisver" "makensis, Target $target"
    done
    sed 's/^Section$/SetCompressor \/SOLID lzma\nSection/' "$work/setup-x86-unicode.nsi" |
        sed "s|setup-x86-unicode.exe|setup-lzma.exe|" >"$work/setup-lzma.nsi"
    makensis -V1 "$work/setup-lzma.nsi" >/dev/null &&
        label "$dir/setup-lzma.exe" nsis "$nsisver" "makensis, SetCompressor /SOLID lzma"
    sed 's/^Section$/SetCompressor bzip2\nSection/' "$work/setup-x86-ansi.nsi" |
        sed "s|setup-x86-ansi.exe|setup-bzip2.exe|" >"$work/setup-bzip2.nsi"
    makensis -V1 "$work/setup-bzip2.nsi" >/dev/null &&
        label "$dir/setup-bzip2.exe" nsis "$nsisver" "makensis, SetCompressor bzip2"
else
    skip "NSIS" "makensis not installed"
fi

# --- MSVC-built launchers of Python's packaging tools (Debian ships them as built upstream)
for whl in /usr/share/python-wheels/pip-*.whl /usr/share/python-wheels/setuptools-*.whl; do
    [ -f "$whl" ] || continue
    dir=$out/msvc/$(basename "$whl" .whl)
    mkdir -p "$dir"
    /usr/bin/python3 - "$whl" "$dir" <<'EOF' | while read -r f; do label "$f" msvc - "launcher in $(basename "$whl")"; done
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        if name.endswith(".exe"):
            target = os.path.join(sys.argv[2], name.replace("/", "_"))
            with open(target, "wb") as f:
                f.write(z.read(name))
            print(target)
EOF
done
for f in /usr/lib/python3/dist-packages/distlib/*.exe; do
    [ -f "$f" ] && take msvc - "python3-distlib launcher" "$f"
done
# CPython's bdist_wininst stubs (Visual C++ 6.0 to 14.0), from whichever Python installed here
# still ships them; each distinct file once.
declare -A seen_stub=()
for f in /usr/lib/python3*/distutils/command/wininst-*.exe /usr/local/lib/python3*/distutils/command/wininst-*.exe \
    "$HOME"/.pyenv/versions/*/lib/python*/distutils/command/wininst-*.exe; do
    [ -f "$f" ] || continue
    sum=$(md5sum <"$f" | cut -c1-32)
    [ -n "${seen_stub[$sum]:-}" ] && continue
    seen_stub[$sum]=1
    # wininst-9.0.exe was linked by Visual C++ 9.0: the linker's version, "9.00".
    linker=$(basename "$f" | sed -n 's/^wininst-\([0-9]*\)\.\([0-9]\).*/\1.\20/p')
    take msvc "${linker:--}" "CPython's $(basename "$f") (bdist_wininst stub)" "$f"
done

# --- EFI images
for f in /usr/lib/systemd/boot/efi/*.efi /usr/lib/systemd/boot/efi/*.efi.stub \
    /usr/lib/shim/*.efi /usr/lib/ipxe/*.efi /usr/lib/SYSLINUX.EFI/efi*/syslinux.efi \
    /usr/share/refind/refind/*.efi /usr/share/refind/refind/drivers_*/*.efi /usr/share/refind/refind/tools_*/*.efi \
    /boot/memtest86+*.efi /usr/lib/grub/*-efi/monolithic/*.efi; do
    [ -f "$f" ] && take efi - "EFI image from $(dpkg -S "$f" 2>/dev/null | cut -d: -f1)" "$f"
done
if have grub-mkimage; then
    for fmt in x86_64-efi i386-efi; do
        [ -d /usr/lib/grub/$fmt ] || continue
        mkdir -p "$out/efi/grub"
        grub-mkimage -O $fmt -p /boot/grub -o "$out/efi/grub/grub-$fmt.efi" normal part_gpt fat >/dev/null 2>&1 &&
            label "$out/efi/grub/grub-$fmt.efi" efi - "grub-mkimage -O $fmt"
    done
fi

# --- Packed samples and installers of clamav-testfiles (each sample's packer is in its name).
# Not every build of the package packs every sample: Debian's clam-fsg.exe is the plain program
# (Visual C++ 2005, clam.exe carried in a ".clamav" section, entry point in ".text"). A sample
# whose entry point lies in a ".text" section holding its own compiler's start-up code is
# labelled by what built it, not by its name.
entry_in_text() {
    /usr/bin/python3 - "$1" <<'EOF2' 2>/dev/null
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
ep = pe.OPTIONAL_HEADER.AddressOfEntryPoint
names = [s.Name.rstrip(b"\0") for s in pe.sections if s.contains_rva(ep)]
sys.exit(0 if names == [b".text"] and pe.sections[0].Name.rstrip(b"\0") == b".text" else 1)
EOF2
}
for pair in aspack:aspack fsg:fsg mew:mew pespin:pespin petite:petite upack:upack upx:upx wwpack:wwpack yc:yc \
    nsis:nsis; do
    f=/usr/share/clamav-testfiles/clam-${pair%%:*}.exe
    [ -f "$f" ] || continue
    if [ "${pair#*:}" != nsis ] && entry_in_text "$f"; then
        take msvc - "clamav-testfiles clam-${pair%%:*}.exe, left unpacked by this build (entry point in .text)" "$f"
    else
        take "${pair#*:}" - "clamav-testfiles, packed by ${pair%%:*}" "$f"
    fi
done
for f in /usr/share/clamav-testfiles/clam_IS*.exe; do
    [ -f "$f" ] && take installshield - "clamav-testfiles, InstallShield" "$f"
done

# --- Wine's modules: PE builds of Wine (MinGW-w64 GCC), a sample of each architecture
for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows; do
    [ -d "$dir" ] || continue
    n=0
    for f in "$dir"/*.exe "$dir"/*.dll; do
        n=$((n + 1))
        [ $((n % 40)) -eq 0 ] && take wine - "Wine module ($(basename "$dir"))" "$f"
    done
done

echo "labelled-corpus: $(($(wc -l <"$labels") - 1)) files in $out"
cut -f2 "$labels" | tail -n +2 | sort | uniq -c | sort -rn
