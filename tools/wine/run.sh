#!/usr/bin/env bash
# Builds Quarnel and starts it under Wine, with the default Signs.txt beside it:
#   bash tools/wine/run.sh
# The product is the 32-bit build. Where this host cannot run 32-bit code (some kernels have
# it switched off, and the 32-bit Wine loader is such code), the 64-bit build of the same
# sources is started instead.
# It runs as a user sees it: in a prefix of its own (build/wineprefix-run) without the tests'
# virtual desktop, so its windows open on the display itself, the main window centred on the
# screen, whatever the screen's size.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/build/build-tree.sh
bash tools/build/setup.sh
jobs=$(nproc)
for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" --target Quarnel
done
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: set DISPLAY to start the window (or see tools/release/screenshots.sh)." >&2
    exit 1
fi
export WINEPREFIX=$PWD/build/wineprefix-run QUARNEL_WINE_DESKTOP=none
. tools/wine/wine-env.sh
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    exec /usr/lib/wine/wine "$(tree_file build/win32 Quarnel.exe)"
fi
echo "This host cannot run 32-bit programs; starting the 64-bit build of Quarnel." >&2
exec tools/wine/wine64 "$(tree_file build/win64 Quarnel.exe)"
