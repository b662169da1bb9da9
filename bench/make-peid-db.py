#!/usr/bin/env python3
"""Writes a synthetic signature database in the PEiD format, shaped like the large ones users
import: about 1.5 MB, entries of both kinds (ep_only = true and false), in families that share
long prefixes of common x86 code (function prologues, the self-locating call of packers, SEH
set-up), with '??' wildcards for addresses and displacements. Many patterns share one anchor,
which is what makes a deep scan slow when it tries them one by one.

    bench/make-peid-db.py OUT.txt [--size BYTES] [--seed N]

The same seed gives the same file."""

import argparse
import random

# Code that starts many functions and packer stubs, as hex with ?? for what varies.
PREFIXES = [
    "55 8B EC",
    "55 8B EC 83 EC ??",
    "55 8B EC 6A FF 68 ?? ?? ?? ?? 68 ?? ?? ?? ?? 64 A1 00 00 00 00 50 64 89 25 00 00 00 00",
    "55 8B EC 81 EC ?? ?? ?? ?? 53 56 57",
    "55 8B EC 51 53 56 57",
    "8B FF 55 8B EC",
    "60 E8 00 00 00 00 5D",
    "60 E8 00 00 00 00 5D 81 ED ?? ?? ?? ??",
    "60 BE ?? ?? ?? ?? 8D BE ?? ?? ?? ?? 57",
    "E8 00 00 00 00 5D",
    "E8 ?? ?? ?? ?? E9 ?? ?? ?? ??",
    "EB ?? 90 90",
    "68 ?? ?? ?? ?? E8 ?? ?? ?? ?? 00 00",
    "B8 ?? ?? ?? ?? 50 64 FF 35 00 00 00 00 64 89 25 00 00 00 00",
    "53 56 57 55",
    "56 57 8B 7C 24 ??",
    "83 EC ?? 53 55 56 57",
    "FC 55 50 E8 00 00 00 00",
    "9C 60 E8 00 00 00 00",
    "33 C0 50 50",
    "6A 00 E8 ?? ?? ?? ?? A3",
    "48 83 EC ??",
    "48 89 5C 24 ?? 57 48 83 EC ??",
    "40 53 48 83 EC ??",
    "FF 25 ?? ?? ?? ??",
    "8B 44 24 04",
    "C7 05 ?? ?? ?? ?? ?? ?? ?? ??",
    "E9 ?? ?? ?? ?? 00 00 00",
    "00 00 00 00 00 00",
    "4D 5A 90 00",
    "55 89 E5 57 56 53 83 EC ??",
    "55 89 E5 83 EC ??",
    "8D 4C 24 04 83 E4 F0 FF 71 FC 55 89 E5",
    "83 EC ?? C7 04 24 ?? ?? ?? ?? E8 ?? ?? ?? ??",
    "41 57 41 56 41 55 41 54 55 57 56 53 48 83 EC ??",
    "8B 45 ?? 89 ?? 24",
]

# The bytes that fill most code: a family whose shared bytes are all of these has no rare
# pair to anchor on.
VERY_COMMON = [0x00, 0xFF, 0x8B, 0x89, 0x45, 0x24, 0x04, 0x08, 0x83, 0xC4, 0x85, 0xC0, 0x74, 0x75, 0x0F, 0xE8]

# Bytes common in code: most tails are built from them, as real stubs are.
COMMON = [0x00, 0x8B, 0x89, 0xFF, 0xE8, 0x55, 0xEC, 0x83, 0x45, 0x50, 0x68, 0x6A, 0x74, 0x75, 0xEB, 0x0F,
          0x85, 0x84, 0xC0, 0x33, 0x53, 0x56, 0x57, 0x5E, 0x5F, 0x5D, 0xC3, 0x24, 0x04, 0x08, 0x01, 0x48]

WORDS = ["Packer", "Protector", "Crypter", "Installer", "Compiler", "Stub", "Linker", "Loader", "Shell",
         "Wrapper", "Armor", "Guard", "Lock", "Shrink", "Pack", "Crypt", "Soft", "Pro", "Lite", "Ex"]


def hex_byte(rng, wild):
    if rng.random() < wild:
        return "??"
    b = rng.choice(COMMON) if rng.random() < 0.6 else rng.randrange(256)
    return "%02X" % b


def tail(rng, count, wild):
    return [hex_byte(rng, wild) for _ in range(count)]


def common_tail(rng, count, wild):
    return ["??" if rng.random() < wild else "%02X" % rng.choice(VERY_COMMON) for _ in range(count)]


def name(rng, family, variant):
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
    version = "v%d.%d%d" % (rng.randint(0, 9), rng.randint(0, 9), rng.randint(0, 9))
    author = rng.choice(["", " -> " + rng.choice(WORDS) + " Team", " -> " + rng.choice(WORDS) + "Soft"])
    return "%s %s%s [%d.%d]" % (words, version, author, family, variant)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=1_500_000)
    parser.add_argument("--seed", type=int, default=21)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = ["; synthetic signatures for benchmarks, made by bench/make-peid-db.py\n\n"]
    written = 0
    family = 0
    while written < args.size:
        family += 1
        # A family: one prefix and a middle of its own, then variants (versions of one packer);
        # a few families are large, most small.
        prefix = rng.choice(PREFIXES).split()
        variants = min(400, int(rng.paretovariate(1.1)))
        kind = rng.random()
        # Real families share long runs (runtime start-up code): up to the whole reach of an
        # anchor, often of the commonest bytes only.
        length = rng.randint(0, 64)
        if kind < 0.03:
            # Padding and tables before a stub: zeros and wildcards past an anchor's reach, the
            # variants told apart only behind them. Every pair of zeros in a file is their anchor.
            prefix = []
            middle = ["??" if rng.random() < 0.2 else "00" for _ in range(rng.randint(64, 80))]
            variants = rng.randint(50, 400)
        elif kind < 0.4:
            middle = common_tail(rng, length, 0.3)
        else:
            middle = tail(rng, length, 0.15)
        ep_only = rng.random() < 0.45
        for variant in range(variants):
            # Behind a shared run of zeros, a variant's own bytes are what tells it apart.
            body = prefix + middle + (tail(rng, rng.randint(2, 40), 0.1) if prefix else
                                      ["%02X" % rng.randrange(1, 256) for _ in range(rng.randint(6, 24))])
            entry = "[%s]\nsignature = %s\nep_only = %s\n\n" % (
                name(rng, family, variant), " ".join(body), "true" if ep_only else "false")
            out.append(entry)
            written += len(entry)
            if written >= args.size:
                break
    with open(args.out, "w", newline="\r\n") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
