"""Mistakes the stubs catch: mypy must report each line marked "error"."""
import quarnel

record = quarnel.analyze("a.exe")
record["optional_header"]["image_base"].upper()  # error: an int
record["optional_header"]["imagebase"]  # error: no such member
len(record["entry_point"])  # error: an int
quarnel.Image("a.exe").read_rva("0x1000", 4)  # error: an int
