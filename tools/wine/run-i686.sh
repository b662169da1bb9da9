#!/usr/bin/env bash
# Runs 32-bit Windows programs on a host whose kernel executes 64-bit code only:
#
#   bash tools/wine/run-i686.sh PROGRAM.exe [ARGS...]         one program under Wine's 32-bit loader
#   bash tools/wine/run-i686.sh --session COMMAND [ARGS...]   a command (ctest, a script) in which
#       every call of this script, tools/wine/wine32 or Wine's 32-bit loader runs the program at once
#
# Wine's 32-bit loader and the program's code run under qemu-i386, which the kernel starts for
# every i386 executable through a binfmt_misc entry registered in a private user and mount
# namespace: the machine's own registration stays untouched, so other Wine users on the
# machine never take the emulated road. The prefix is a 64-bit (WoW64) one under the build
# folder (WINEPREFIX, default build/wineprefix-i686): wineserver, services and the desktop run
# natively, only the 32-bit programs are emulated. Wine's preloader must be installed
# (wine32-preloader:i386): without it Wine cannot reserve its address space under qemu.
#
# qemu-user keeps one table of thread-local segments per process and reports every fault as
# trap -1, so programs that run more than one extra thread at a time fail at random here.
# Where the host runs 32-bit code itself, the program simply runs under Wine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
loader=/usr/lib/wine/wine

usage() {
    echo "usage: bash tools/wine/run-i686.sh PROGRAM.exe [ARGS...] | --session COMMAND [ARGS...]" >&2
    exit 2
}
[ $# -gt 0 ] || usage
session=0
case "$1" in
    --session) session=1; shift ;;
    --program) shift ;;  # the form this script passes itself, so a program may be named --session
esac
[ $# -gt 0 ] || usage

# Inside a session (ours, or on a host that runs 32-bit code) a program just runs.
if [ -n "${QUARNEL_I686_SESSION:-}" ]; then
    if [ "$session" -eq 1 ]; then exec "$@"; fi
    exec "$loader" "$@"
fi

export QUARNEL_ROOT=$root
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix-i686}"

# Runs the command with the prefix's server and services started beforehand, detached from
# the command's output: started by the first program they would hold its pipes open (ctest
# then waits for them).
run_in_session() {
    export QUARNEL_I686_SESSION=1
    # shellcheck source=tools/wine/wine-env.sh
    . "$here/wine-env.sh"
    if [ "$session" -eq 1 ]; then
        with_wine_server "$@"
    else
        with_wine_server "$loader" "$@"
    fi
}

if "$loader" --version >/dev/null 2>&1; then
    run_in_session "$@"
    exit $?
fi

if [ -z "${QUARNEL_I686_NAMESPACE:-}" ]; then
    for need in /usr/bin/qemu-i386-static /usr/lib/wine/wine-preloader "$loader"; do
        [ -e "$need" ] || { echo "run-i686: $need is missing; run bash tools/build/setup.sh" >&2; exit 127; }
    done
    # A pid namespace of its own: when the command ends, the prefix's server and services
    # end with it instead of lingering with the namespace's binfmt entry.
    QUARNEL_I686_NAMESPACE=1 exec unshare --user --map-root-user --mount --pid --fork --kill-child --mount-proc \
        bash "$0" "$([ "$session" -eq 1 ] && echo --session || echo --program)" "$@"
fi

# Now inside the namespace, as its root.
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 1
# i386 executables and shared objects (ELF class 32, little-endian, machine 3, type 2 or 3).
# F: the kernel opens qemu now, so it is found from any mount namespace or chroot later.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" >/proc/sys/fs/binfmt_misc/register || exit 1
run_in_session "$@"
