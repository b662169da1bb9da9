#!/usr/bin/env python3
"""An interrupted quarnel-cli run, end to end: SIGINT, SIGTERM and a closed output pipe stop a
long run (--hashes over thousands of names of a large image) at the next record boundary.
Every line written parses as JSON, the summary says the run was interrupted and how many files
were done, the error stream says so too, the status is 128 + the signal, and the program ends
soon after the signal (the time is printed; the check allows a few seconds for a sanitizer
build on a busy machine). A run writing --output FILE and stopped by SIGINT leaves FILE as it
was and no temporary beside it, also when a second SIGINT ends the program at once; two runs
writing one FILE at once leave the whole output of one of them.

    check-cli-interrupt.py QUARNEL-CLI
"""
import json, os, signal, struct, subprocess, sys, tempfile, time

cli = os.path.abspath(sys.argv[1])
kAllowed = 5.0


def tiny_pe(size):
    """An i386 image with one section (.text at 0x1000, raw data at 0x200), padded to `size`."""
    dos = b"MZ" + bytes(58) + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000, 0x2000,
                           0x400000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x2000, 0x200, 0, 3, 0, 0x100000,
                           0x1000, 0x100000, 0x1000, 0, 16) + bytes(16 * 8)
    section = b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    image = dos + b"PE\0\0" + file_header + optional + section
    image += bytes(0x200 - len(image)) + b"\x60\xE8\x00\x00\x00\x00\x5D\xC3"
    return image + bytes(size - len(image))


def check(work, names, how):
    """Runs quarnel-cli over `names` and interrupts it `how`: "SIGINT", "SIGTERM" or "pipe"."""
    command = [cli, "-j", "4", "--json", "--summary", "--hashes", "--signs", os.path.join(work, "Signs.txt"),
               "--files-from", names]
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = [child.stdout.readline()]  # the run is under way
    start = time.monotonic()
    if how == "pipe":
        child.stdout.close()
    else:
        child.send_signal(getattr(signal, how))
        lines += child.stdout.read().splitlines(keepends=True)
    status = child.wait(timeout=60)
    took = time.monotonic() - start
    errors = child.stderr.read().decode()
    number = signal.SIGPIPE if how == "pipe" else getattr(signal, how)
    name = "SIGPIPE" if how == "pipe" else how
    problems = []
    if status != 128 + number:
        problems.append("status %d, not %d" % (status, 128 + number))
    if took > kAllowed:
        problems.append("took %.2f s after the signal" % took)
    records = []
    for line in lines:
        if not line.endswith(b"\n"):
            problems.append("a line cut short: %r" % line[-80:])
            continue
        records.append(json.loads(line))
    said = [l for l in errors.splitlines() if "interrupted by " + name in l]
    if len(said) != 1:
        problems.append("the error stream does not say so: %r" % errors[-300:])
    if how != "pipe":
        summary = records[-1].get("summary") if records else None
        done = len(records) - 1
        if not summary or summary.get("interrupted") != name or summary.get("done") != done:
            problems.append("summary %r after %d records" % (summary, done))
        elif not said or ("after %d of" % done) not in said[0]:
            problems.append("the error stream gives another count: %r" % said)
        if any(r.get("outcome") != "analysed" for r in records[:-1]):
            problems.append("a record that is no analysis")
    print("check-cli-interrupt: %-7s status %d, %.3f s after the signal, %d lines%s" % (
        how, status, took, len(records), "" if not problems else ": " + "; ".join(problems)))
    return not problems


def check_output(work, names, signals):
    """Runs quarnel-cli over `names` with --output and sends `signals` (SIGINT, once or twice)
    once records are reaching the temporary."""
    folder = os.path.join(work, "out-%d" % len(signals))
    os.mkdir(folder)
    target = os.path.join(folder, "out.json")
    with open(target, "w") as f:
        f.write("the earlier output\n")
    command = [cli, "-j", "4", "--json", "--hashes", "--signs", os.path.join(work, "Signs.txt"), "--files-from", names,
               "--output", target]
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def written():
        for name in os.listdir(folder):
            try:
                if name != "out.json" and os.path.getsize(os.path.join(folder, name)) > 0:
                    return True
            except OSError:
                pass
        return False

    deadline = time.monotonic() + 60
    while not written() and time.monotonic() < deadline:
        time.sleep(0.01)
    for number in signals:
        child.send_signal(number)
        time.sleep(0.001)  # two at once would be one: the system keeps one of a kind pending
    status = child.wait(timeout=60)
    child.stderr.read()
    problems = []
    # One signal stops the run; a second ends the program at once, unless the run was over by
    # the time it came.
    wanted = [128 + signal.SIGINT] if len(signals) == 1 else [-signal.SIGINT, 128 + signal.SIGINT]
    if status not in wanted:
        problems.append("status %d, not %s" % (status, " or ".join(map(str, wanted))))
    with open(target) as f:
        held = f.read()
    if held != "the earlier output\n":
        problems.append("the file now holds %r" % held[:80])
    left = sorted(os.listdir(folder))
    if left != ["out.json"]:
        problems.append("left in its folder: %r" % left)
    print("check-cli-interrupt: --output, %d x SIGINT: status %d%s" % (
        len(signals), status, "" if not problems else ": " + "; ".join(problems)))
    return not problems


def check_two_writers(work):
    """Two runs, JSON and CSV, writing one --output at once, a few times over."""
    image = os.path.join(work, "small.exe")
    with open(image, "wb") as f:
        f.write(tiny_pe(0x400))
    names = os.path.join(work, "small.txt")
    with open(names, "w") as f:
        f.write((image + "\n") * 2000)
    folder = os.path.join(work, "shared")
    os.mkdir(folder)
    target = os.path.join(folder, "out")
    common = [cli, "--signs", os.path.join(work, "Signs.txt"), "--files-from", names]
    whole = [subprocess.run(common + [form], stdout=subprocess.PIPE, check=True).stdout for form in ("--json", "--csv")]
    problems = []
    for attempt in range(5):
        runs = [subprocess.Popen(common + [form, "--output", target]) for form in ("--json", "--csv")]
        statuses = [run.wait(timeout=60) for run in runs]
        with open(target, "rb") as f:
            held = f.read()
        if statuses != [0, 0]:
            problems.append("statuses %r" % statuses)
        if held not in whole:
            problems.append("the file holds neither output whole (%d bytes)" % len(held))
        if os.listdir(folder) != ["out"]:
            problems.append("left in its folder: %r" % sorted(os.listdir(folder)))
    print("check-cli-interrupt: two runs writing one --output, 5 times%s" % (
        "" if not problems else ": " + "; ".join(problems)))
    return not problems


with tempfile.TemporaryDirectory() as work:
    image = os.path.join(work, "large.exe")
    with open(image, "wb") as f:
        f.write(tiny_pe(16 << 20))
    with open(os.path.join(work, "Signs.txt"), "w") as f:
        f.write("[Pusher=60E8]\n")
    names = os.path.join(work, "names.txt")
    with open(names, "w") as f:
        f.write((image + "\n") * 20000)  # 320 GB to hash: no machine gets through it
    good = all([check(work, names, how) for how in ("SIGINT", "SIGTERM", "pipe")] +
               [check_output(work, names, signals) for signals in ([signal.SIGINT], [signal.SIGINT, signal.SIGINT])] +
               [check_two_writers(work)])
sys.exit(0 if good else 1)
