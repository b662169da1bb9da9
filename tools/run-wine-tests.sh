#!/bin/sh
# Runs a Windows build tree's tests under Wine inside one X server:
#   xvfb-run -a -s "-screen 0 1280x1024x24" sh tools/run-wine-tests.sh <build-dir> [ctest args]
# Wine's server and services are started first, detached from ctest's output pipes: started
# inside ctest they would hold the first test's pipe open and ctest would wait for them.
build="$1"
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
wineserver -p >/dev/null 2>&1 </dev/null
"$here/wine64" cmd /c exit >/dev/null 2>&1 </dev/null
ctest --test-dir "$build" --output-on-failure "$@"
rc=$?
wineserver -k >/dev/null 2>&1
exit $rc
