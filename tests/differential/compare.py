"""One file compared: the program's reading against each peer's, the entry point against the
program's rule over pefile's section table, and each peer's own entry-point offset."""

import pefile_peer
import pev_peer
from ours import reading_of as our_reading
from readings import PeerCrash, PeerOutputError, entry_by_our_rule, headers_wholly_inside, layout_directory


def compare_file(tally, path, data, record, pev_answer, known=frozenset()):
    """`pev_answer` is the future of pev_peer.run_pev for the file; `known` its marks in the
    corpus ("readpe-crash"). Returns the format ("PE32", "PE32+") or None."""
    if record is None or record.get("outcome") == "error":
        tally.fail(path, "quarnel-cli gave %r" % (record,))
        return None
    if record["file_size"] != len(data):
        tally.fail(path, "file_size %r of %d bytes" % (record["file_size"], len(data)))
    ours = our_reading(record)
    try:
        pe = pefile_peer.parse(data, tally, path)
        by_pefile = pefile_peer.reading_of(pe)
        compare_readings(tally, path, data, ours, by_pefile, "pefile", complete=True)
        readpe, rva2ofs = pev_answer.result()
        if check_readpe_crash(tally, path, readpe, known):
            compare_readings(tally, path, data, ours, readpe, "readpe", omits_zero_directories=True,
                             name_rule=pev_peer.explain_section_name)
    except PeerOutputError as error:
        tally.fail(path, str(error))
        return None
    if not ours.is_pe or pe is None:
        return None
    index, offset = check_entry(tally, path, data, record, by_pefile.sections[: len(ours.sections)])
    pefile_peer.check_entry_offset(tally, path, pe, len(ours.sections), index, offset)
    pev_peer.check_entry_offset(tally, path, rva2ofs, ours.sections, record["entry_file_offset"])
    return record["format"]


def check_readpe_crash(tally, path, readpe, known):
    """Whether readpe's reading is there to compare. A crash is known only on a file marked
    for it, which must still crash: a mark that no longer applies is stale."""
    crashed = isinstance(readpe, PeerCrash)
    if crashed and "readpe-crash" not in known:
        raise readpe
    if crashed:
        tally.explain(path, "readpe-crash", str(readpe))
    elif "readpe-crash" in known:
        tally.fail(path, "marked readpe-crash in corpus.tsv, but readpe read it; remove the mark")
    return not crashed


def compare_readings(tally, path, data, ours, theirs, peer, complete=False, omits_zero_directories=False,
                     name_rule=None):
    """Every value the peer shows against ours. `complete`: the peer shows every header field
    the program writes, so the two sets of names must agree too."""
    if not tally.check(path, "sees a PE image", ours.is_pe, theirs.is_pe, peer) or not ours.is_pe:
        return
    for group in ("summary", "file_header", "optional_header"):
        mine, other = getattr(ours, group), getattr(theirs, group)
        if complete:
            tally.check(path, group + " names", sorted(mine), sorted(other), peer)
        for key, value in other.items():
            tally.check(path, "%s.%s" % (group, key), mine.get(key, "(absent)"), value, peer)
    compare_directories(tally, path, data, ours, theirs, peer, omits_zero_directories)
    compare_sections(tally, path, data, ours, theirs, peer, name_rule)


def compare_directories(tally, path, data, ours, theirs, peer, omits_zero):
    """The program shows all 16 slots of the layout; a peer lists at most NumberOfRvaAndSizes
    of them (readpe only the non-zero ones)."""
    declared = ours.optional_header["number_of_rva_and_sizes"]
    tally.check(path, "directory slots", len(ours.directories), 16, "the layout")
    for index in range(16):
        mine = ours.directories.get(index)
        if index in theirs.directories:
            tally.check(path, "directory %d" % index, mine, theirs.directories[index], peer)
        elif index >= declared:
            tally.check(path, "directory %d" % index, mine, layout_directory(data, index), "the file's bytes")
            if mine != (0, 0):
                tally.explain(path, peer + "-directories", "slot %d beyond NumberOfRvaAndSizes %d" % (index, declared))
        elif omits_zero:
            tally.check(path, "directory %d (not listed)" % index, mine, (0, 0), peer)
        else:
            tally.fail(path, "directory %d: %s lists no such slot" % (index, peer))


def compare_sections(tally, path, data, ours, theirs, peer, name_rule):
    rows = theirs.sections
    present = headers_wholly_inside(data)
    if len(rows) > len(ours.sections) == present:
        tally.explain(path, peer + "-sections-outside", "%d headers, %d inside the file" % (len(rows), present))
        rows = rows[:present]
    tally.check(path, "section count", len(ours.sections), len(rows), peer)
    for k, (mine, other) in enumerate(zip(ours.sections, rows)):
        if name_rule:
            other.name = name_rule(tally, path, mine.name, other.name)
        tally.check(path, "section %d" % k, mine, other, peer)


def check_entry(tally, path, data, record, sections):
    """The program's entry-point values against its rule worked out over pefile's table; returns
    the rule's (section index, file offset)."""
    index, offset = entry_by_our_rule(record["entry_point"], sections)
    rule = "the rule over pefile's sections"
    tally.check(path, "entry_section_index", record["entry_section_index"], index, rule)
    tally.check(path, "entry_section", record["entry_section"], None if index is None else sections[index].name, rule)
    tally.check(path, "entry_file_offset", record["entry_file_offset"], offset, rule)
    first = data[offset : offset + 4].ljust(4, b"\0").hex().upper()
    tally.check(path, "first_bytes", record["first_bytes"], first, "the file's bytes")
    return index, offset
