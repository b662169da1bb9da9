#!/usr/bin/env bash
# Builds Quarnel and starts it under Wine, with the default Signs.txt beside it:
#   bash tools/run.sh
# The product is the 32-bit build. Where this host cannot run 32-bit code (some kernels have
# it switched off, and the 32-bit Wine loader is such code), the 64-bit build of the same
# sources is started instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
for arch in i686 x86_64; do
    tree=build/$([ "$arch" = i686 ] && echo win32 || echo win64)
    cmake --no-warn-unused-cli -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="cmake/Mingw-$arch.cmake" >/dev/null
    cmake --build "$tree" -j "$jobs" --target Quarnel
done
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: set DISPLAY to start the window (or see tools/screenshots.sh)." >&2
    exit 1
fi
. tools/wine-env.sh
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    exec /usr/lib/wine/wine build/win32/src/gui/Quarnel.exe
fi
echo "This host cannot run 32-bit programs; starting the 64-bit build of Quarnel." >&2
exec tools/wine64 build/win64/src/gui/Quarnel.exe
