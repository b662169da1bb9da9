#!/usr/bin/env python3
"""Turns a PEiD-format database into "Signs.txt" lines, by the same rules as
`quarnel-cli --import-peid`: entries with ep_only = true, in database order, as
[Name=PATTERN] with the pattern in uppercase hex and ':' for a '?' nibble.

For build trees that cannot run the native quarnel-cli (the Windows cross builds); the
native tree's tests check that both give byte-identical output and report.

    import_peid.py DATABASE [--output PATH]
"""
import sys

LINE_LIMIT = 1000

DROPPED_TOO_LONG = "longer than 1000 characters"
DROPPED_BAD_PATTERN = "pattern not hex"
DROPPED_NO_NAME = "no name"
DROPPED_NO_PATTERN = "no signature"
RENAMED_SEPARATORS = "'[', ']' or '=' replaced"
RENAMED_CONTROLS = "control characters replaced"
RENAMED_BEYOND_EIGHT_BIT = "characters beyond 8-bit text replaced by '?'"
RENAMED_FROM_UTF8 = "UTF-8 re-encoded as 8-bit text"

HEX = set(b"0123456789ABCDEF")


def trimmed(text):
    return text.strip(b" \t")


def read_entries(database):
    entries = []
    for line in database.split(b"\n"):
        if line.endswith(b"\r"):
            line = line[:-1]
        line = trimmed(line)
        if not line or line.startswith(b";"):
            continue
        if line.startswith(b"["):
            # Names hold brackets of their own: the name runs to the last ']'.
            close = line.rfind(b"]")
            entries.append({"name": line[1:] if close <= 0 else line[1:close], "signature": None, "ep_only": False})
            continue
        equals = line.find(b"=")
        if not entries or equals < 0:
            continue
        key = trimmed(line[:equals]).lower()
        value = trimmed(line[equals + 1 :])
        if key == b"signature":
            entries[-1]["signature"] = value
        if key == b"ep_only":
            entries[-1]["ep_only"] = value.lower() == b"true"
    return entries


def signature_pattern(signature):
    pattern = bytearray()
    for c in signature:
        if c in b" \t":
            continue
        if c in HEX:
            pattern.append(c)
        elif ord("a") <= c <= ord("f"):
            pattern.append(c - 32)
        elif c == ord("?"):
            pattern.append(ord(":"))
        else:
            return None
    if not pattern or len(pattern) % 2:
        return None
    return bytes(pattern)


def safe_name(name):
    """The name as 8-bit text without '[', ']', '=' or control characters, and what changed."""
    changes = set()
    try:
        points = [ord(c) for c in name.decode("utf-8")]
    except UnicodeDecodeError:
        points = list(name)
    from_utf8 = len(points) != len(name)
    safe = bytearray()
    for point in points:
        if point in (ord("["), ord("]"), ord("=")):
            safe.append({ord("["): ord("("), ord("]"): ord(")"), ord("="): ord("-")}[point])
            changes.add(RENAMED_SEPARATORS)
        elif point < 0x20 or 0x7F <= point <= 0x9F:
            safe.append(ord(" "))
            changes.add(RENAMED_CONTROLS)
        elif point > 0xFF:
            safe.append(ord("?"))
            changes.add(RENAMED_BEYOND_EIGHT_BIT)
        else:
            if from_utf8 and point >= 0x80:
                changes.add(RENAMED_FROM_UTF8)
            safe.append(point)
    return bytes(safe), changes


def import_peid(database):
    """(lines, report text)"""
    lines = bytearray()
    written = skipped = renamed_entries = 0
    dropped, renamed = {}, {}
    for entry in read_entries(database):
        if not entry["ep_only"]:
            skipped += 1
            continue
        if entry["signature"] is None:
            dropped[DROPPED_NO_PATTERN] = dropped.get(DROPPED_NO_PATTERN, 0) + 1
            continue
        pattern = signature_pattern(entry["signature"])
        if pattern is None:
            dropped[DROPPED_BAD_PATTERN] = dropped.get(DROPPED_BAD_PATTERN, 0) + 1
            continue
        name, changes = safe_name(entry["name"])
        if not name:
            dropped[DROPPED_NO_NAME] = dropped.get(DROPPED_NO_NAME, 0) + 1
            continue
        line = b"[" + name + b"=" + pattern + b"]"
        # A longer line would be cut at 1000 characters, losing its ']': it would match every file.
        if len(line) > LINE_LIMIT:
            dropped[DROPPED_TOO_LONG] = dropped.get(DROPPED_TOO_LONG, 0) + 1
            continue
        lines += line + b"\n"
        written += 1
        if changes:
            renamed_entries += 1
        for change in changes:
            renamed[change] = renamed.get(change, 0) + 1

    def reasons(counts):
        # Sorted by the reasons' bytes, as the C++ std::map orders them.
        parts = ["%s: %d" % (reason, n) for reason, n in sorted(counts.items(), key=lambda kv: kv[0].encode())]
        return " (" + ", ".join(parts) + ")" if parts else ""

    report = "%d written, %d skipped (not ep_only = true), %d dropped%s, %d renamed%s" % (
        written, skipped, sum(dropped.values()), reasons(dropped), renamed_entries, reasons(renamed))
    return bytes(lines), report


def main(argv):
    args = argv[1:]
    output = None
    if len(args) == 3 and args[1] == "--output":
        output = args[2]
        args = args[:1]
    if len(args) != 1:
        sys.stderr.write("usage: import_peid.py DATABASE [--output PATH]\n")
        return 2
    try:
        with open(args[0], "rb") as f:
            database = f.read()
    except OSError:
        sys.stderr.write("import_peid.py: cannot open %s\n" % args[0])
        return 1
    lines, report = import_peid(database)
    if output is None:
        sys.stdout.buffer.write(lines)
    else:
        with open(output, "wb") as f:
            f.write(lines)
    sys.stderr.write("import: %s\n" % report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
