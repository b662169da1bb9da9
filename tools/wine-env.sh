# Sourced by the scripts that run Windows programs: one private 64-bit prefix inside the build
# folder, no Mono or Gecko installers, a virtual desktop (no window manager needed, and
# windows close without the 2-second wait bare Xvfb costs), and quiet logs.
: "${QUARNEL_ROOT:=$(cd "$(dirname "${BASH_SOURCE:-$0}")/.." 2>/dev/null && pwd)}"
export WINEPREFIX="${WINEPREFIX:-$QUARNEL_ROOT/build/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
export WINESERVER=/usr/lib/wine/wineserver64
wineserver() { /usr/lib/wine/wineserver64 "$@"; }
# The prefix counts as ready only when every step of making it worked; otherwise the next
# run makes it again instead of running programs in a half-made prefix.
quarnel_prefix_wine() { WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 "$@" >/dev/null 2>&1 </dev/null; }
if [ ! -f "$WINEPREFIX/.quarnel-ready" ]; then
    mkdir -p "$WINEPREFIX"
    if quarnel_prefix_wine wineboot -i &&
        quarnel_prefix_wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f &&
        quarnel_prefix_wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1280x1024 /f &&
        # A crash ends the program instead of waiting on a debugger dialog nobody will close.
        quarnel_prefix_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f; then
        /usr/lib/wine/wineserver64 -w
        touch "$WINEPREFIX/.quarnel-ready"
    else
        /usr/lib/wine/wineserver64 -w
        echo "wine-env.sh: making the Wine prefix $WINEPREFIX failed (wineboot or a registry setting)" >&2
    fi
fi
unset -f quarnel_prefix_wine
