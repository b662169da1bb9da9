#!/usr/bin/env bash
# Runs i686 Windows test programs in a whole emulated i386 PC, where 32-bit code runs as on a
# real one: qemu-system-i386 (TCG; no KVM on our machines) boots Debian's 686 kernel with an
# i386 Debian root that holds Wine and Xvfb. This is the road for the GUI tests, whose watcher
# threads break Wine under qemu's user-mode emulation (tools/wine/run-i686.sh).
#
#   bash tools/vm/i686-vm.sh                    gui_test and report_gui_test of build/win32
#   bash tools/vm/i686-vm.sh TEST...            those test programs (gui_test windows_test
#                                            plugin_host_test core_test cli_test ...)
#   bash tools/vm/i686-vm.sh --prepare          only build the machine and its Wine prefix (needs
#                                            no build tree)
#   options: --tree DIR (default build/win32)   --rebuild (make the machine afresh)
#            --timeout SECONDS (the whole run in the machine; default 3600)
#            --filter PATTERN (passed to each program as --gtest_filter)
#            --wait-for FILE (with the machine ready, wait until FILE exists before looking for
#            the tests: tools/build/test-all.sh starts this at once and makes FILE when the tree is built)
#
# The machine is built once, as root, into build/i686-vm (kept until --rebuild or a change of
# its recipe below): debootstrap fetches the i386 packages, their set-up runs under qemu-i386
# in a private namespace (the machine-wide binfmt registration stays untouched), the root
# becomes an ext4 image and a first boot makes the Wine prefix. Every run boots that image as
# a snapshot, sees the build tree at the same path through a 9p share, runs each test program
# under Wine in one Xvfb and powers off. Exit status 0 when every program passed.
#
# Nothing waits forever: the mirror must answer within a minute, a download that stalls fails
# after a few tries, and each step of making the machine has a time limit
# (QUARNEL_VM_FETCH_TIMEOUT, QUARNEL_VM_INSTALL_TIMEOUT, QUARNEL_VM_PROVISION_TIMEOUT, in seconds).
# QUARNEL_VM_MIRROR names another Debian mirror than the host's; QUARNEL_VM_DIR another folder
# for the machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
vm=${QUARNEL_VM_DIR:-$root/build/i686-vm}
tree=build/win32
rebuild=0
prepare=0
wait_for=""
timeout=3600
# The set-up runs without a network (its namespace has none): its limit only catches a package
# script that hangs, and leaves room for a loaded machine, where it has taken over 40 minutes.
fetch_timeout=${QUARNEL_VM_FETCH_TIMEOUT:-1200}
install_timeout=${QUARNEL_VM_INSTALL_TIMEOUT:-5400}
provision_timeout=${QUARNEL_VM_PROVISION_TIMEOUT:-2700}
filter=*
tests=()
while [ $# -gt 0 ]; do
    case "$1" in
        --tree) tree=$2; shift ;;
        --rebuild) rebuild=1 ;;
        --prepare) prepare=1 ;;
        --wait-for) wait_for=$2; shift ;;
        --timeout) timeout=$2; shift ;;
        --filter) filter=$2; shift ;;
        -*) sed -n '2,24p' "$0" >&2; exit 2 ;;
        *) tests+=("$1") ;;
    esac
    shift
done
[ ${#tests[@]} -gt 0 ] || tests=(gui_test report_gui_test)
# The host's part: a fresh machine gets it from the project's package list.
PATH=$PATH:/usr/sbin:/sbin
for command in qemu-system-i386 qemu-i386-static debootstrap mke2fs wget unshare; do
    if ! command -v "$command" >/dev/null; then
        echo "i686-vm: $command is missing: installing the project's packages (tools/build/setup.sh)"
        bash tools/build/setup.sh || { echo "i686-vm: FAILED: tools/build/setup.sh could not install $command" >&2; exit 1; }
        break
    fi
done
use_tree() {
    [ -d "$tree" ] || { echo "i686-vm: no build tree $tree (cmake --preset win32 && cmake --build --preset win32)" >&2; exit 1; }
    tree=$(cd "$tree" && pwd)
}
if [ "$prepare" -eq 0 ] && [ -z "$wait_for" ]; then use_tree; fi

# What the machine holds; a change here builds it anew.
suite=bookworm
packages=linux-image-686,wine32,wine,xvfb,xauth,fonts-wine,kmod,procps
recipe="$suite $packages 1"

mirror() {
    # The host's own Debian mirror, so the machine is built from where the host installs.
    local uri
    if [ -n "${QUARNEL_VM_MIRROR:-}" ]; then echo "$QUARNEL_VM_MIRROR"; return; fi
    uri=$(grep -rhoE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
        grep -v security | head -1 | awk '{print $2}')
    if [ -z "$uri" ]; then
        echo "i686-vm: no Debian mirror in /etc/apt/sources.list or /etc/apt/sources.list.d/; set QUARNEL_VM_MIRROR to one" >&2
        return 1
    fi
    echo "$uri"
}

# Runs a command in a new user, mount, pid and network namespace whose ids 0-65535 are the
# host's own (package scripts chown files to system users), with qemu-i386 registered for
# i386 programs in that namespace only. The maps must be written from outside. With
# namespace_limit=SECONDS, everything in the namespace is killed after that long.
in_i386_namespace() {
    local fifo=$vm/namespace.fifo pid watchdog=""
    rm -f "$fifo"
    mkfifo "$fifo"
    unshare --user --mount --pid --net --fork --kill-child --mount-proc -- bash -c '
        read -r _ <"$1"; shift
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        magic="\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
        mask="\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
        echo ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" >/proc/sys/fs/binfmt_misc/register
        exec "$@"' _ "$fifo" "$@" &
    pid=$!
    while [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do sleep 0.05; done
    # A namespace that could not be made ends here, instead of leaving the fifo without a reader.
    if ! { echo "0 0 65536" >"/proc/$pid/uid_map" && echo "0 0 65536" >"/proc/$pid/gid_map"; } 2>/dev/null ||
        ! timeout 30 sh -c 'echo go >"$1"' _ "$fifo"; then
        echo "i686-vm: could not start a user namespace (unshare --user)" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        rm -f "$fifo"
        return 1
    fi
    # unshare --kill-child: when unshare dies, the namespace's first process and all in it die.
    if [ "${namespace_limit:-0}" -gt 0 ]; then
        (sleep "$namespace_limit" && kill -KILL "$pid") >/dev/null 2>&1 &
        watchdog=$!
    fi
    local rc=0
    wait "$pid" || rc=$?
    if [ -n "$watchdog" ]; then kill "$watchdog" 2>/dev/null; wait "$watchdog" 2>/dev/null; fi
    rm -f "$fifo"
    return $rc
}

# Inside the chroot, with /proc, /sys and /dev of the namespace.
chroot_run() {
    in_i386_namespace bash -c '
        target=$1; shift
        mount --rbind /dev "$target/dev"
        mount -t proc proc "$target/proc"
        mount -t sysfs sysfs "$target/sys"
        exec chroot "$target" "$@"' _ "$vm/root" "$@"
}

build_machine() {
    [ "$(id -u)" -eq 0 ] || { echo "i686-vm: building the machine needs root (debootstrap)" >&2; exit 1; }
    local start=$SECONDS fetched installed from
    # A step that ended is not done again when a later one failed.
    if [ ! -f "$vm/fetched" ]; then
        rm -rf "$vm"
        mkdir -p "$vm"
        from=$(mirror) || exit 1
        # A mirror that does not answer fails the build now, not after debootstrap's retries.
        if ! wget -q --timeout=20 --tries=3 -O /dev/null "$from/dists/$suite/Release"; then
            echo "i686-vm: FAILED: the Debian mirror $from does not answer ($suite's Release could not be fetched)" >&2
            exit 1
        fi
        echo "i686-vm: fetching the i386 packages from $from"
        # debootstrap fetches with wget, whose own defaults wait 15 minutes on a stalled
        # connection and try 20 times: a stall fails within minutes instead.
        printf 'read_timeout = 60\nconnect_timeout = 30\ndns_timeout = 30\ntries = 3\nwaitretry = 5\n' >"$vm/wgetrc"
        if ! WGETRC=$vm/wgetrc timeout --kill-after=30 "$fetch_timeout" \
            debootstrap --arch=i386 --foreign --variant=minbase --include="$packages" "$suite" "$vm/root" "$from" \
            >"$vm/debootstrap.log" 2>&1; then
            tail -20 "$vm/debootstrap.log" >&2
            echo "i686-vm: FAILED: fetching the i386 packages from $from failed or took over $fetch_timeout s" >&2
            exit 1
        fi
        # The initramfs needs only what finds the root disk: with every module of the kernel,
        # making it under qemu-i386 takes many minutes.
        mkdir -p "$vm/root/etc/initramfs-tools/conf.d"
        echo MODULES=list >"$vm/root/etc/initramfs-tools/conf.d/quarnel"
        printf '%s\n' virtio_pci virtio_blk ext4 >"$vm/root/etc/initramfs-tools/modules"
        # dpkg under emulation: no sync before each rename (the image is made from the folder
        # afterwards), and no documentation, manual pages or translations to unpack.
        mkdir -p "$vm/root/etc/dpkg/dpkg.cfg.d"
        printf '%s\n' force-unsafe-io path-exclude=/usr/share/doc/* path-exclude=/usr/share/man/* \
            path-exclude=/usr/share/info/* path-exclude=/usr/share/locale/* >"$vm/root/etc/dpkg/dpkg.cfg.d/quarnel"
        touch "$vm/fetched"
    fi
    fetched=$SECONDS
    if [ ! -f "$vm/installed" ]; then
        echo "i686-vm: installing them under qemu-i386 ($((fetched - start)) s so far)"
        # As in a container: device nodes cannot be made in a user namespace; /dev is the host's.
        if ! container=lxc namespace_limit=$install_timeout chroot_run /debootstrap/debootstrap --second-stage \
            >>"$vm/debootstrap.log" 2>&1; then
            tail -20 "$vm/debootstrap.log" >&2
            echo "i686-vm: FAILED: setting up the i386 packages failed or took over $install_timeout s" >&2
            exit 1
        fi
        touch "$vm/installed"
    fi
    installed=$SECONDS

    # PID 1 of the machine: mounts what Wine and Xvfb need, runs the job named on the kernel
    # command line from the share, powers off. No service manager: it would only cost time.
    cat >"$vm/root/sbin/quarnel-init" <<'INIT'
#!/bin/sh
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
# The initramfs has mounted /proc, /sys and /dev already.
mount -o remount,rw /
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
hostname quarnel-i386
for arg in $(cat /proc/cmdline); do
    case "$arg" in
        quarnel.vm=*) vm=${arg#*=} ;;
        quarnel.tree=*) tree=${arg#*=} ;;
    esac
done
modprobe 9pnet_virtio
mkdir -p "$vm" "$tree"
# cache=mmap: files on the shares may be mapped into memory as well as read.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=mmap vm "$vm"
[ "$tree" = "$vm" ] || mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=mmap tree "$tree"
echo "quarnel-init: up after $(cut -d' ' -f1 /proc/uptime) s"
sh "$vm/job.sh" </dev/null
sync
umount "$tree" "$vm" 2>/dev/null
mount -o remount,ro /
echo o >/proc/sysrq-trigger
sleep 60
INIT
    chmod 755 "$vm/root/sbin/quarnel-init"
    echo "quarnel-i386" >"$vm/root/etc/hostname"
    rm -rf "$vm/root/var/cache/apt/archives"/*.deb "$vm/root/var/lib/apt/lists"/*
    cp "$vm"/root/boot/vmlinuz-* "$vm/vmlinuz"
    cp "$vm"/root/boot/initrd.img-* "$vm/initrd.img"
    echo "i686-vm: making the disk image"
    rm -f "$vm/root.img"
    mke2fs -q -t ext4 -L quarnel-i386 -d "$vm/root" "$vm/root.img" 4G
    local imaged=$SECONDS
    rm -rf "$vm/root"
    echo "$recipe" >"$vm/recipe"
    printf 'i686-vm: machine built in %d s: packages fetched in %d s, installed in %d s, image made in %d s\n' \
        $((imaged - start)) $((fetched - start)) $((installed - fetched)) $((imaged - installed)) | tee "$vm/build-times"
}

# The first boot makes the Wine prefix (a 32-bit one: the machine has no 64-bit Wine) and
# keeps it in the image: a virtual desktop, so no window manager is needed and windows close
# without waiting on one, and no crash dialog that nobody would close. The prefix counts as
# made once a program has run in it.
provision() {
    local start=$SECONDS
    cat >"$vm/job.sh" <<'JOB'
export WINEPREFIX=/root/.wine WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
rm -rf /root/.wine
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1280x1024 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w
wine cmd /c echo prefix-ready 2>/dev/null | tr -d '\r' >"$(dirname "$0")/provisioned"
wineserver -w
JOB
    rm -f "$vm/provisioned"
    boot "" "$vm" "$provision_timeout" >/dev/null || true
    if [ "$(cat "$vm/provisioned" 2>/dev/null)" != prefix-ready ]; then
        rm -f "$vm/provisioned"
        echo "i686-vm: FAILED: the first boot did not make the Wine prefix within $provision_timeout s; see $vm/console.log" >&2
        exit 1
    fi
    echo "i686-vm: Wine prefix made in $((SECONDS - start)) s" | tee -a "$vm/build-times"
}

# boot SNAPSHOT TREE SECONDS: boots the machine, which runs $vm/job.sh and sees $vm and TREE
# at the same paths as here; SNAPSHOT "-snapshot" leaves the image as it was.
# SMAP off: qemu 7.2's TCG reads the frame of a user-mode IRET as the kernel would, so with
# SMAP every IRET that Wine's 32-bit code runs oopses the guest's kernel.
boot() {
    local snapshot=$1 share=$2 seconds=$3
    timeout "$seconds" qemu-system-i386 -machine pc -accel tcg,thread=multi -cpu max,smap=off -smp 2 -m 2048 \
        -display none -no-reboot -serial stdio -monitor none \
        -kernel "$vm/vmlinuz" -initrd "$vm/initrd.img" \
        -append "root=/dev/vda rw console=ttyS0 quiet panic=1 init=/sbin/quarnel-init quarnel.vm=$vm quarnel.tree=$share" \
        -drive "file=$vm/root.img,if=virtio,format=raw,cache=unsafe" $snapshot \
        -virtfs "local,path=$vm,mount_tag=vm,security_model=none" \
        -virtfs "local,path=$share,mount_tag=tree,security_model=none" \
        </dev/null | tee "$vm/console.log"
}

if [ "$rebuild" -eq 1 ] || { [ -f "$vm/recipe" ] && [ "$(cat "$vm/recipe")" != "$recipe" ]; }; then
    rm -rf "$vm"
fi
[ -f "$vm/recipe" ] || build_machine
[ -f "$vm/provisioned" ] || provision
if [ "$prepare" -eq 1 ]; then
    echo "i686-vm: the machine is ready in $vm"
    exit 0
fi
if [ -n "$wait_for" ]; then
    waited=$SECONDS
    while [ ! -e "$wait_for" ]; do
        if [ $((SECONDS - waited)) -ge "${QUARNEL_VM_WAIT_TIMEOUT:-7200}" ]; then
            echo "i686-vm: FAILED: $wait_for did not appear within $((SECONDS - waited)) s" >&2
            exit 1
        fi
        sleep 5
    done
    echo "i686-vm: waited $((SECONDS - waited)) s for the tree"
    use_tree
fi

# One Xvfb and one Wine server for every program, as the x86_64 run has; each program runs
# from its own folder, as ctest runs it.
. tools/build/build-tree.sh
programs=()
for t in "${tests[@]}"; do
    program=$(tree_file "$tree" "$t.exe") || exit 1
    programs+=("$program")
done
cat >"$vm/run-tests.sh" <<'RUN'
results=$1
filter=$2
shift 2
: >"$results"
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null
for program in "$@"; do
    # Each program runs from a copy on the machine's own disk, with what lies beside it (its
    # Signs.txt, the test plug-ins, the report's hostile images): Wine reads only part of a
    # large program from the 9p share and the rest of its code reads as zeros.
    from=$(dirname "$program")
    work=/tmp/run/$(basename "$from")
    rm -rf "$work" && mkdir -p "$work"
    cp "$from"/*.exe "$from"/*.txt "$work"/ 2>/dev/null
    for folder in testplugins hostile-images; do
        [ -d "$from/$folder" ] && cp -r "$from/$folder" "$work"/
    done
    start=$(cut -d' ' -f1 /proc/uptime)
    # Through a pipe, so that Wine writes the output as it is instead of drawing it on a
    # console of 80 columns.
    { (cd "$work" && wine "./$(basename "$program")" --gtest_filter="$filter" 2>&1); echo $? >/tmp/run/status; } | cat
    rc=$(cat /tmp/run/status)
    end=$(cut -d' ' -f1 /proc/uptime)
    echo "$(basename "$program" .exe) $rc $start $end" >>"$results"
done
wineserver -k
RUN
# The report's tests compare a signed file of the host's (Debian's shim-signed), where the host
# has it, at the same path on the machine.
signed=/usr/lib/shim/shimx64.efi.signed
rm -f "$vm/shimx64.efi.signed"
[ -f "$signed" ] && cp "$signed" "$vm/shimx64.efi.signed"
{
    echo 'export WINEPREFIX=/root/.wine WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all'
    printf '[ -f %q ] && mkdir -p %q && cp %q %q\n' "$vm/shimx64.efi.signed" "$(dirname "$signed")" \
        "$vm/shimx64.efi.signed" "$signed"
    # The emulated PC runs some 20 times slower than this one: the tests wait as much longer.
    echo "export QUARNEL_TEST_WAIT_SCALE=${QUARNEL_TEST_WAIT_SCALE:-30}"
    printf 'xvfb-run -a -s "-screen 0 1280x1024x24" sh %q %q %q' "$vm/run-tests.sh" "$vm/results" "$filter"
    printf ' %q' "${programs[@]}"
    echo
} >"$vm/job.sh"
rm -f "$vm/results"
started=$SECONDS
boot -snapshot "$tree" "$timeout" || true
elapsed=$((SECONDS - started))

# The console as text: Wine's console writes each character between cursor codes, and a
# cursor step for a space.
console_text() {
    tr -d '\r' <"$vm/console.log" | sed -e 's/\x1b\[?25[hl]//g' -e 's/\x1b\[K\x1b\[1C/ /g' -e 's/\x1b\[[0-9;]*[A-Za-z]//g'
}
up=$(sed -n 's/^quarnel-init: up after \([0-9.]*\) s.*/\1/p' "$vm/console.log" | head -1)
echo
echo "i686-vm: machine up after ${up:-?} s of its own clock, whole run ${elapsed} s"
if [ -z "$up" ]; then
    echo "i686-vm: FAILED: the machine did not come up (the last lines of its console, $vm/console.log):"
    console_text | tail -15 | sed 's/^/i686-vm:   /'
fi
[ "$elapsed" -lt "$timeout" ] || echo "i686-vm: FAILED: the machine was stopped at its limit of $timeout s (--timeout)"
failed=0
for program in "${programs[@]}"; do
    name=$(basename "$program" .exe)
    line=$(awk -v n="$name" '$1 == n' "$vm/results" 2>/dev/null | head -1)
    if [ -z "$line" ]; then
        last=$(console_text | grep -E '^\[ RUN +\]' | tail -1 || true)
        echo "i686-vm: $name did not finish${last:+; the last test started: ${last#*] }}"
        failed=1
        continue
    fi
    set -- $line
    printf 'i686-vm: %s %s in %.1f s\n' "$name" "$([ "$2" -eq 0 ] && echo passed || echo "FAILED (status $2)")" \
        "$(awk -v a="$3" -v b="$4" 'BEGIN { print b - a }')"
    [ "$2" -eq 0 ] || failed=1
done
exit "$failed"
