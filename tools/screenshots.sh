#!/usr/bin/env bash
# Renders the three windows under Xvfb after analysing a real executable and saves them as
# PNG files in docs/: bash tools/screenshots.sh [FILE]
# Uses the x86_64 build (this host may not run 32-bit code) and maps the "Terminal" face the
# program asks for to a monospace font, as Wine has none by that name.
set -euo pipefail
cd "$(dirname "$0")/.."
file="${1:-build/win32/src/Quarnel.exe}"
command -v import >/dev/null || { apt-get install -y -q imagemagick >/dev/null; }
cmake --build build/win64 --target showcase Quarnel >/dev/null
mkdir -p docs
export WINEPREFIX="$PWD/build/wineprefix-shots"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    . tools/wine-env.sh
    tools/wine64 reg add "HKCU\Software\Wine\Fonts\Replacements" /v Terminal /t REG_SZ /d "DejaVu Sans Mono" /f >/dev/null 2>&1
    wineserver -w
    for window in main sections details; do
        tools/wine64 build/win64/src/showcase.exe "'"$file"'" $window > build/showcase.out 2>/dev/null &
        for _ in $(seq 50); do [ -s build/showcase.out ] && break; sleep 0.2; done
        sleep 0.5
        import -window root -crop "$(head -1 build/showcase.out)" "docs/$window-window.png"
        wineserver -k; wait || true
        echo "docs/$window-window.png"
    done
'
