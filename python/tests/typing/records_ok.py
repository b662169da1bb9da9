"""A notebook's use of the records, as the stubs type it: mypy passes it."""
from typing import Optional

import quarnel


def image_base(path: str) -> int:
    record = quarnel.analyze(path, imports=True)
    header = record["optional_header"]
    return header["image_base"] + header["size_of_image"]


def first_import(path: str) -> Optional[str]:
    imports = quarnel.analyze(path, imports=True).get("imports")
    if imports is None or not imports["libraries"]:
        return None
    return imports["libraries"][0]["name"].lower()


def pdb_path(record: quarnel.Record) -> Optional[str]:
    debug = record.get("debug")
    for entry in (debug or {}).get("entries", []):
        codeview = entry.get("codeview")
        if codeview is not None:
            return codeview.get("pdb_path")
    return None


def texts(path: str) -> list[str]:
    with quarnel.Image(path) as image:
        found = image.strings(min_length=6)
        checksum = image.checksum()
        assert checksum.valid or checksum.header != checksum.computed
        return [s.text for s in found if s.section == ".rdata"]
