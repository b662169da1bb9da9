#!/usr/bin/python3
"""Writes python/quarnel/_records.pyi, the TypedDicts of the records (quarnel.Record and one
for every object in it, a group of the table of groups each under its record key), from the
record's JSON Schema (docs/quarnel-record.schema.json), which every record the tests read is
checked against: each object's members in the schema's order, which is the writer's. The
members the JSON writes as "0x" texts (numbers no JSON reader may round) are ints, as the
module gives them. Nothing is read but the schema and the module's table of groups, so the
file is the same on every machine.

    PYTHONPATH=build/release/python python3 tools/build/record-stubs.py --write   # after a change
    PYTHONPATH=build/release/python python3 tools/build/record-stubs.py --check   # (the test)

--check fails, with the difference, when the file is not what the schema gives now.
"""
import argparse
import difflib
import json
import os
import sys

import quarnel

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STUB = os.path.join(ROOT, "python", "quarnel", "_records.pyi")
SCHEMA = os.path.join(ROOT, "docs", "quarnel-record.schema.json")
# The schema's pattern of a number written in hex, which the module gives as an int.
HEX_PATTERN = "^0x[0-9A-F]{8}([0-9A-F]{8})?$"
KINDS = {"integer": "int", "number": "float", "string": "str", "boolean": "bool", "null": "None",
         "object": "object", "array": "list"}
JSON_TYPES = {bool: "boolean", int: "integer", float: "number", str: "string", type(None): "null"}


class Shape:
    """The types a member may take, and for objects the members of its objects."""

    def __init__(self):
        self.kinds = set()  # "int", "str", "float", "bool", "None", "object", "list"
        self.members = {}   # of an object: name -> Shape, in the order first seen
        self.items = None   # of a list: the Shape of its items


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


def stub_text(root):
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
        "# The records' types, written by tools/build/record-stubs.py from the record's JSON Schema",
        "# (the test python_stubs checks that they still are); every member may be absent: which",
        "# are present depends on the outcome and the options. The groups of the table of groups:",
        "# " + ", ".join(group_keys) + ".",
        "from typing import Any, Optional, TypedDict, Union",
    ] + lines) + "\n"


def hex_members(schema):
    """The names of the members the schema writes as hex texts, at any depth."""
    names = set()

    def walk(node):
        if isinstance(node, dict):
            for name, member in node.get("properties", {}).items():
                if any(alternative.get("pattern") == HEX_PATTERN for alternative in member.get("oneOf", [member])):
                    names.add(name)
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    walk(schema)
    return names


def shape_of(node, definitions, shape=None):
    """The Shape the schema's `node` allows, added to `shape`: its alternatives (oneOf) joined,
    a reference followed, an object's members and a list's items in turn."""
    shape = shape or Shape()
    if "$ref" in node:
        return shape_of(definitions[node["$ref"].rsplit("/", 1)[1]], definitions, shape)
    for alternative in node.get("oneOf", []):
        shape_of(alternative, definitions, shape)
    types = node.get("type", [])
    types = [types] if isinstance(types, str) else list(types)
    # A constant or a choice of values has the types of its values.
    values = node.get("enum", []) + ([node["const"]] if "const" in node else [])
    types += [JSON_TYPES[type(value)] for value in values]
    for kind in types:
        if kind == "string" and node.get("pattern") == HEX_PATTERN:
            kind = "integer"
        shape.kinds.add(KINDS[kind])
    for name, member in node.get("properties", {}).items():
        shape_of(member, definitions, shape.members.setdefault(name, Shape()))
    if "items" in node:
        shape.items = shape_of(node["items"], definitions, shape.items)
    return shape


def read_schema():
    with open(SCHEMA) as f:
        return json.load(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--write", action="store_true")
    action.add_argument("--check", action="store_true")
    args = parser.parse_args()
    schema = read_schema()
    text = stub_text(shape_of(schema["$defs"]["record"], schema["$defs"]))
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
    sys.stdout.writelines(difflib.unified_diff(written.splitlines(True), text.splitlines(True), STUB, "the schema"))
    print("record-stubs: %s is out of date: PYTHONPATH=build/release/python python3 %s --write" % (STUB, __file__))
    return 1


if __name__ == "__main__":
    sys.exit(main())
