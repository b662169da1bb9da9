#!/bin/sh
# Runs a Windows tree's tests (its test preset) under Wine inside one X server:
#   xvfb-run -a -s "-screen 0 1280x1024x24" sh tools/wine/run-wine-tests.sh win64 [ctest args]
# Wine's server and services are started first, detached from ctest's output pipes: started
# inside ctest they would hold the first test's pipe open and ctest would wait for them.
preset="$1"
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
cd "$here/../.."
with_wine_server ctest --preset "$preset" "$@"
