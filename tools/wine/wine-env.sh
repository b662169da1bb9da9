# Sourced by the scripts that run Windows programs: one private 64-bit prefix inside the build
# folder, no Mono or Gecko installers, quiet logs, the crash dialog off (a crash ends the
# program instead of waiting on a dialog nobody will close), and a virtual desktop of
# QUARNEL_WINE_DESKTOP (default 1280x1024: no window manager needed, and windows close without
# the 2-second wait bare Xvfb costs). QUARNEL_WINE_DESKTOP=none makes a prefix whose windows
# go straight onto the X display, as a user sees them (tools/wine/run.sh).
#
# Then, to run programs between a start and a stop of Wine's server:
#   with_wine_server COMMAND [ARGS...]
# The server and its services start before the command, detached from its output: started by
# the first program they would hold its pipes open (ctest, or a $(...), would wait for them).
# The status is the command's.
: "${QUARNEL_ROOT:=$(cd "$(dirname "${BASH_SOURCE:-$0}")/../.." 2>/dev/null && pwd)}"
export WINEPREFIX="${WINEPREFIX:-$QUARNEL_ROOT/build/wineprefix}"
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
quarnel_desktop=${QUARNEL_WINE_DESKTOP:-1280x1024}
if [ "$(cat "$WINEPREFIX/.quarnel-ready" 2>/dev/null)" != "desktop $quarnel_desktop" ]; then
    mkdir -p "$WINEPREFIX"
    rm -f "$WINEPREFIX/.quarnel-ready"
    # The wait for the server is bounded: one that a caller started persistent (-p, as
    # with_wine_server does) never ends by itself, and a prefix made beside it must not hang.
    if quarnel_prefix_wine wineboot -i &&
        quarnel_prefix_desktop "$quarnel_desktop" &&
        quarnel_prefix_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f; then
        timeout 120 /usr/lib/wine/wineserver64 -w
        echo "desktop $quarnel_desktop" >"$WINEPREFIX/.quarnel-ready"
    else
        timeout 120 /usr/lib/wine/wineserver64 -w
        echo "wine-env.sh: making the Wine prefix $WINEPREFIX failed (wineboot or a registry setting)" >&2
    fi
fi
unset -f quarnel_prefix_wine quarnel_prefix_desktop
unset quarnel_desktop
