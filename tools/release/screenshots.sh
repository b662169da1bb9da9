#!/usr/bin/env bash
# Renders the windows, the plug-ins menu and each page of the report under Xvfb after analysing
# a real packed executable and saves them as PNG files in docs/:
#   bash tools/release/screenshots.sh [FILE [REPORT-FILE]]
# The report's pages are of REPORT-FILE, by default the x86_64 quarnel-cli.exe (imports, exports,
# resources, a debug directory and TLS callbacks the packed file lacks).
# FILE defaults to clam-upx.exe from clamav-testfiles. Uses the x86_64 build (this host may
# not run 32-bit code), staged with its Signs.txt and three sample plug-ins in a Plugins folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
file="${1:-/usr/share/clamav-testfiles/clam-upx.exe}"
[ -f "$file" ] || { echo "screenshots: $file not found (bash tools/build/setup.sh installs clamav-testfiles)" >&2; exit 1; }
file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
reportFile="${2:-}"
command -v import >/dev/null || { bash tools/build/setup.sh >/dev/null; }
. tools/build/build-tree.sh
plugins="PeidSample PeToolsSample QUnpackSample"
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target showcase signs_txt quarnel-cli $plugins >/dev/null
[ -n "$reportFile" ] || reportFile=$(tree_file build/win64 quarnel-cli.exe)
reportFile=$(cd "$(dirname "$reportFile")" && pwd)/$(basename "$reportFile")

stage=build/win64/showcase
rm -rf "$stage" && mkdir -p "$stage/Plugins"
showcase=$(tree_file build/win64 showcase.exe)
cp "$showcase" "$(dirname "$showcase")/Signs.txt" "$stage/"
for plugin in $plugins; do cp "$(tree_file build/win64 "$plugin.dll")" "$stage/Plugins/"; done

mkdir -p docs
export WINEPREFIX="$PWD/build/wineprefix-shots"
export STAGE="$stage" FILE="Z:$(echo "$file" | tr / '\\')" REPORT_FILE="Z:$(echo "$reportFile" | tr / '\\')"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    . tools/wine/wine-env.sh
    # The fonts Wine ships (fonts-wine), Marlett among them for the caption buttons, where
    # this prefix looks for fonts; this Wine does not look in their own folder.
    fonts="$WINEPREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    for font in /usr/share/wine/fonts/*; do [ -e "$fonts/${font##*/}" ] || ln -s "$font" "$fonts/"; done
    wineserver -w
    pages=(summary imports exports resources sections headers signature)
    for window in main sections details plugins report0 report1 report2 report3 report4 report5 report6; do
        rm -f build/showcase.out
        shown="$FILE"
        case $window in report*) shown="$REPORT_FILE" ;; esac
        tools/wine/wine64 "$STAGE/showcase.exe" "$shown" $window > build/showcase.out 2>/dev/null &
        for _ in $(seq 150); do [ -s build/showcase.out ] && break; sleep 0.2; done
        sleep 0.5
        shot=docs/$window-window.png
        [ $window = plugins ] && shot=docs/plugins-menu.png
        case $window in report*) shot=docs/report-${pages[${window#report}]}.png ;; esac
        import -window root -crop "$(head -1 build/showcase.out | tr -d "\r")" +repage "$shot"
        wineserver -k; wait || true
        echo "$shot"
    done
'
