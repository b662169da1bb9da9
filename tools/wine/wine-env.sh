# Sourced by the scripts that run Windows programs: one private 64-bit prefix inside the build
# folder, no Mono or Gecko installers, quiet logs, the crash dialog off (a crash ends the
# program instead of waiting on a dialog nobody will close), and a virtual desktop of
# QUARNEL_WINE_DESKTOP (default 1280x1024: no window manager needed, and windows close without
# the 2-second wait bare Xvfb costs). QUARNEL_WINE_DESKTOP=none makes a prefix whose windows
# go straight onto the X display, as a user sees them (tools/wine/run.sh). QUARNEL_WINE_DPI
# (default 96) is the screen's dpi the programs see (Wine's LogPixels), in a prefix of its own
# for any other value (build/wineprefix-dpi144), so that the usual one is never changed: the
# layout tests measure every text at that dpi, e.g.
#   QUARNEL_WINE_DPI=144 xvfb-run -a sh tools/wine/run-wine-tests.sh win64 -R gui_test
#
# Then, to run programs between a start and a stop of Wine's server:
#   with_wine_server COMMAND [ARGS...]
# The server and its services start before the command, detached from its output: started by
# the first program they would hold its pipes open (ctest, or a $(...), would wait for them).
# The status is the command's.
: "${QUARNEL_ROOT:=$(cd "$(dirname "${BASH_SOURCE:-$0}")/../.." 2>/dev/null && pwd)}"
quarnel_dpi=${QUARNEL_WINE_DPI:-96}
if [ "$quarnel_dpi" = 96 ]; then
    export WINEPREFIX="${WINEPREFIX:-$QUARNEL_ROOT/build/wineprefix}"
else
    export WINEPREFIX="${WINEPREFIX:-$QUARNEL_ROOT/build/wineprefix-dpi$quarnel_dpi}"
fi
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
export WINESERVER=/usr/lib/wine/wineserver64
wineserver() { /usr/lib/wine/wineserver64 "$@"; }

with_wine_server() {
    /usr/lib/wine/wineserver64 -p >/dev/null 2>&1 </dev/null
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null
    "$@"
    set -- $?
    /usr/lib/wine/wineserver64 -k >/dev/null 2>&1
    return "$1"
}

# The prefix counts as ready only when every step of making it worked, for the desktop asked
# for; otherwise the next run makes it again instead of running programs in a half-made prefix.
quarnel_prefix_wine() { WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 "$@" >/dev/null 2>&1 </dev/null; }
quarnel_prefix_desktop() {
    if [ "$1" = none ]; then
        quarnel_prefix_wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f
        return 0  # there was none
    fi
    quarnel_prefix_wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f &&
        quarnel_prefix_wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d "$1" /f
}
quarnel_prefix_dpi() {
    [ "$1" = 96 ] && return 0  # Wine's own
    quarnel_prefix_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f
}
quarnel_desktop=${QUARNEL_WINE_DESKTOP:-1280x1024}
quarnel_ready="desktop $quarnel_desktop"
[ "$quarnel_dpi" = 96 ] || quarnel_ready="$quarnel_ready dpi $quarnel_dpi"
if [ "$(cat "$WINEPREFIX/.quarnel-ready" 2>/dev/null)" != "$quarnel_ready" ]; then
    mkdir -p "$WINEPREFIX"
    rm -f "$WINEPREFIX/.quarnel-ready"
    # The wait for the server is bounded: one that a caller started persistent (-p, as
    # with_wine_server does) never ends by itself, and a prefix made beside it must not hang.
    if quarnel_prefix_wine wineboot -i &&
        quarnel_prefix_desktop "$quarnel_desktop" &&
        quarnel_prefix_dpi "$quarnel_dpi" &&
        quarnel_prefix_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f; then
        timeout 120 /usr/lib/wine/wineserver64 -w
        echo "$quarnel_ready" >"$WINEPREFIX/.quarnel-ready"
    else
        timeout 120 /usr/lib/wine/wineserver64 -w
        echo "wine-env.sh: making the Wine prefix $WINEPREFIX failed (wineboot or a registry setting)" >&2
    fi
fi
unset -f quarnel_prefix_wine quarnel_prefix_desktop quarnel_prefix_dpi
unset quarnel_desktop quarnel_dpi quarnel_ready
