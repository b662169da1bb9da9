#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine. Safe to run again:
# it only installs what is missing.
#   bash tools/build/setup.sh            everything (the trees, the tests, the emulators, packaging)
#   bash tools/build/setup.sh --python   only what pip install ./python needs to build the module
set -euo pipefail

# The Python module alone: a compiler, CMake, the libraries the tree configures and builds
# with (GoogleTest too: the one configure of the tree looks for it), pybind11, Python's headers
# and venv, and pev, whose signature database the package's Signs.txt imports.
python_packages=(
    cmake ninja-build g++ libgtest-dev libssl-dev libcli11-dev nlohmann-json3-dev pev
    pybind11-dev python3-dev python3-venv python3-pip
)

packages=(
    cmake ninja-build g++ clang clang-format libclang-rt-14-dev googletest libgtest-dev
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine32:i386 wine64 xvfb xauth fonts-wine
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    pev python3 python3-pefile libcli11-dev nlohmann-json3-dev jq
    clamav-testfiles nsis systemd-boot-efi yara zip unzip time
    # signatures/check_curated.py: MSVC-built launchers (x86, x86-64, ARM64)
    python3-distlib
    # tools/release/screenshots.sh: the X screen grabbed
    imagemagick
    # Digests and Authenticode through OpenSSL (native and 32-bit Linux trees); osslsigncode and
    # the Secure Boot images Debian signs, as the peer and the files of the signature check, and
    # openssl to make the key it signs its own images with.
    libssl-dev libssl-dev:i386 osslsigncode openssl shim-signed grub-efi-amd64-signed fwupd-amd64-signed
    # 32-bit code on a host that runs 64-bit code only: Wine's 32-bit loader under qemu-user
    # (tools/wine/run-i686.sh), the core built for i386 Linux, and a whole emulated i386 machine
    # for the GUI tests (tools/vm/i686-vm.sh).
    qemu-user-static wine32-preloader:i386 g++-multilib
    qemu-system-x86 debootstrap e2fsprogs wget procps
    # The Python module (python/): pybind11, Debian's Python with pip, setuptools and venv, and
    # what its tests and quarnel.dask use.
    pybind11-dev python3-pybind11 python3-dev python3-pip python3-setuptools python3-wheel python3-venv
    python3-pytest python3-dask python3-distributed python3-pandas
    # The JSON Schema of the record, checked against what the tests write; ssdeep's libfuzzy (the
    # tests' oracle for our fuzzy hash) and Debian's ssdeep tool (the differential check's peer).
    python3-jsonschema libfuzzy-dev ssdeep
    # The stubs' check (python/tests/test_stubs.py): Debian's mypy
    mypy
    # tools/release/debian-packages.sh: the Debian packages, built with debhelper and checked
    debhelper dh-python lintian
)
python_only=0
case "${1:-}" in
    --python) python_only=1; packages=("${python_packages[@]}") ;;
    "") ;;
    *) echo "usage: bash tools/build/setup.sh [--python]" >&2; exit 2 ;;
esac

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

if [ "$python_only" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    sudo_if_needed dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_if_needed apt-get update -q
sudo_if_needed apt-get install -y -q --no-install-recommends "${missing[@]}"
