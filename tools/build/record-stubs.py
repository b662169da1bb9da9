#!/usr/bin/python3
"""Writes python/quarnel/_records.pyi, the TypedDicts of the records (quarnel.Record and one
for every object in it, a group of the table of groups each under its record key), from the
records the engine writes for a set of files that reaches every member: the fuzzers' hostile
images, Debian's PE files of every kind the tests use, images built in code, files that are no
image or cannot be read, analysed with every option. Each object's members in the writer's order, their types joined
over every record.

    PYTHONPATH=build/release/python python3 tools/build/record-stubs.py --write   # after a change
    PYTHONPATH=build/release/python python3 tools/build/record-stubs.py --check   # (the test)

--check fails, with the difference, when the file is not what the engine's records give now.
"""
import argparse
import difflib
import os
import sys
import tempfile

import quarnel
from quarnel import pebuild

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STUB = os.path.join(ROOT, "python", "quarnel", "_records.pyi")
FOLDERS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows",
           "/usr/share/clamav-testfiles", "/usr/share/nsis", "/usr/lib/shim", "/usr/lib/grub/x86_64-efi-signed",
           "/usr/lib/gcc/x86_64-w64-mingw32", "/usr/libexec/fwupd/efi"]


def corpus(folder):
    paths = []
    # The fuzzers' inputs first: hostile images, whose readers' notes the installed files seldom give.
    for top in [os.path.join(ROOT, "src", "core", "fuzz", name) for name in ("image-corpus", "corpus")] + FOLDERS:
        if os.path.isdir(top):
            paths += quarnel.list_files(top, recursive=True)
    built = {"pe32plus.exe": pebuild.pe_image(pe32plus=True), "zip.exe": pebuild.pe_image(overlay=b"PK\3\4" + bytes(60)),
             "mz.exe": b"MZ" + bytes(62), "bad\xff\xfename.exe".encode("latin-1").decode("utf-8", "surrogateescape"): b"MZ"}
    for name, data in built.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths + [os.path.join(folder, "missing")]


class Shape:
    """The types one member took, and for objects the members of its objects."""

    def __init__(self):
        self.kinds = set()  # "int", "str", "float", "bool", "None", "object", "list"
        self.members = {}   # of an object: name -> Shape, in the order first seen
        self.items = None   # of a list: the Shape of its items

    def add(self, value):
        if value is None:
            self.kinds.add("None")
        elif isinstance(value, bool):
            self.kinds.add("bool")
        elif isinstance(value, (int, float, str)):
            self.kinds.add(type(value).__name__)
        elif isinstance(value, dict):
            self.kinds.add("object")
            for key, member in value.items():
                self.members.setdefault(key, Shape()).add(member)
        elif isinstance(value, list):
            self.kinds.add("list")
            self.items = self.items or Shape()
            for item in value:
                self.items.add(item)


def type_name(path):
    return "".join(part.title().replace("_", "") for part in path)


def annotation(shape, path, classes):
    parts = []
    for kind in sorted(shape.kinds - {"None"}):
        if kind == "object":
            classes.append((path, shape))
            parts.append(type_name(path))
        elif kind == "list":
            items = shape.items if shape.items and shape.items.kinds else None
            parts.append("list[%s]" % (annotation(items, path + ["item"], classes) if items else "Any"))
        else:
            parts.append(kind)
    text = parts[0] if len(parts) == 1 else "Union[%s]" % ", ".join(parts) if parts else "None"
    return "Optional[%s]" % text if "None" in shape.kinds and parts else text


def stub_text(records):
    root = Shape()
    for record in records:
        root.add(record)
    classes = [(["record"], root)]
    lines = []
    done = 0
    while done < len(classes):
        path, shape = classes[done]
        done += 1
        body = ["    %s: %s" % (key, annotation(member, path[1:] + [key] if path == ["record"] else path + [key],
                                                    classes))
                for key, member in shape.members.items()]
        lines += ["", "class %s(TypedDict, total=False):" % type_name(path)] + body
    group_keys = [row[1] for row in quarnel._quarnel.group_rows]
    return "\n".join([
        "# The records' types, written by tools/build/record-stubs.py from the engine's records",
        "# (the test python_stubs checks that they still are); every member may be absent: which",
        "# are present depends on the outcome and the options. The groups of the table of groups:",
        "# " + ", ".join(group_keys) + ".",
        "from typing import Any, Optional, TypedDict, Union",
    ] + lines) + "\n"


def records(folder):
    paths = corpus(folder)
    everything = dict(all=True, entropy=True, loader_offsets=True, deep="file")
    found = list(quarnel.scan(paths, **everything))
    found += list(quarnel.scan(paths[:50], deep="section"))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--write", action="store_true")
    action.add_argument("--check", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        text = stub_text(records(folder))
    if args.write:
        with open(STUB, "w") as f:
            f.write(text)
        print("record-stubs: wrote %s" % STUB)
        return 0
    with open(STUB) as f:
        written = f.read()
    if written == text:
        print("record-stubs: %s is what the records give" % STUB)
        return 0
    sys.stdout.writelines(difflib.unified_diff(written.splitlines(True), text.splitlines(True), STUB, "the records"))
    print("record-stubs: %s is out of date: PYTHONPATH=build/release/python python3 %s --write" % (STUB, __file__))
    return 1


if __name__ == "__main__":
    sys.exit(main())
