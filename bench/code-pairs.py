#!/usr/bin/env python3
"""Counts how often each pair of bytes stands in code: over the section that holds the entry
point of every PE file the batch benchmarks read (bench/pe_corpus.py's folders but ClamAV's test
files, which are samples of packers, not code), and prints the pairs that stand at least
--floor times in a million places as the table of src/core/signatures/CodePairs.h.

    bench/code-pairs.py --cli QUARNEL-CLI [--floor 100] > src/core/signatures/CodePairs.h

The deep scan anchors each signature on the pair of its bytes least likely to turn up by chance;
the bytes' own frequencies (DeepScan.cpp's table) miss that code is made of instructions: 57 56
(push edi; push esi), FF 25 (jmp through the import table), 5E C3 (pop esi; ret) are each ten to a
hundred times as common as their bytes make them. The sections are found by quarnel-cli itself
(--json --deep gives each one's offset and size). Figures only: nothing here is a test.
"""
import argparse
import collections
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import pe_corpus  # noqa: E402

HEADER = """#pragma once

// How often pairs of bytes stand in code, per million places: the pairs that stand at least {floor}
// times in a million, over the sections that hold the entry point in {files} PE files ({megabytes}
// MB: Wine's and MinGW-w64's programs and libraries for x86 and x64, NSIS's stubs and plug-ins).
// Every other pair is rarer. Written by bench/code-pairs.py; the key is the first byte plus 256
// times the second, in key order.

#include <array>
#include <cstdint>

namespace core {{

struct CodePair {{
    std::uint16_t key;
    std::uint32_t perMillion;
}};

inline constexpr std::uint32_t kCodePairsFloor = {floor};

inline constexpr std::array<CodePair, {count}> kCodePairs = {{{{
{rows}
}}}};

}}  // namespace core
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--floor", type=int, default=100)
    args = parser.parse_args()
    sources = [s for s in pe_corpus.BATCH_SOURCES if s[0] != "clamav"]
    files = [path for _, path in pe_corpus.find_pe_files(sources)]
    out = subprocess.run([args.cli, "-j", "4", "--json", "--deep", "--files-from", "/dev/stdin"],
                         input="".join(p + "\n" for p in files).encode(), capture_output=True, check=False).stdout
    pairs, total, counted = collections.Counter(), 0, 0
    for line in out.decode().splitlines():
        record = json.loads(line)
        deep = record.get("deep")
        if not deep or not deep.get("size"):
            continue
        with open(record["file"], "rb") as f:
            f.seek(deep["offset"])
            data = f.read(deep["size"])
        pairs.update(zip(data, data[1:]))
        total += len(data)
        counted += 1
    common = sorted((a | b << 8, n * 1_000_000 // total) for (a, b), n in pairs.items()
                    if n * 1_000_000 >= args.floor * total)
    cells = ["{0x%04X, %d}," % kv for kv in common]
    rows = "\n".join("    " + " ".join(cells[i:i + 7]) for i in range(0, len(cells), 7))
    print(HEADER.format(floor=args.floor, files=counted, megabytes=round(total / 1e6, 1), count=len(common),
                        rows=rows), end="")


if __name__ == "__main__":
    main()
