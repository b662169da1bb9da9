# Sourced by the scripts that run Windows programs: one private 64-bit prefix inside the build
# folder, no Mono or Gecko installers, a virtual desktop (no window manager needed, and
# windows close without the 2-second wait bare Xvfb costs), and quiet logs.
: "${QUARNEL_ROOT:=$(cd "$(dirname "${BASH_SOURCE:-$0}")/.." 2>/dev/null && pwd)}"
export WINEPREFIX="${WINEPREFIX:-$QUARNEL_ROOT/build/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
export WINESERVER=/usr/lib/wine/wineserver64
wineserver() { /usr/lib/wine/wineserver64 "$@"; }
if [ ! -f "$WINEPREFIX/.quarnel-ready" ]; then
    mkdir -p "$WINEPREFIX"
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1 </dev/null
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1280x1024 /f >/dev/null 2>&1 </dev/null
    # A crash ends the program instead of waiting on a debugger dialog nobody will close.
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
    /usr/lib/wine/wineserver64 -w
    touch "$WINEPREFIX/.quarnel-ready"
fi
