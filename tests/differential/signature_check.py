"""quarnel-cli's --signature and --hashes against independent tools: osslsigncode's `verify` on the
signed EFI images of Debian's *-signed packages (same signer, same signed and computed digests; a
one-byte change inside a section makes both see a mismatch) and on images built and signed here
(gaps between the sections' raw data, data before the table, padding, bytes appended after it),
and Python's hashlib for the hashes.

  signature_check.py --cli PATH [--runner PROGRAM] [--osslsigncode PATH]

`--runner` runs the program (Wine for the Windows build). Each signature's `chain` is checked
too: "not checked" natively; under Windows (--runner) the system's verdict, "trusted" or
"untrusted: " with a reason, never "trusted" for a changed file. Wine's verdict is whatever its
store of roots makes it (an untrusted root, usually), so only its form is required.
"""

import argparse
import collections
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from crafted import pebuild

# Where Debian's shim-signed, grub-efi-amd64-signed and fwupd-amd64-signed put their images.
SIGNED_ROOTS = ["/usr/lib/shim", "/usr/lib/grub", "/usr/libexec/fwupd"]
# Unsigned PE files and a file that is no PE image, for the hashes only.
HASH_EXTRAS = ["/usr/lib/systemd/boot/efi", "/etc/os-release"]


def signed_images():
    found = []
    for root in SIGNED_ROOTS:
        for d, _, names in sorted(os.walk(root)):
            found += [os.path.join(d, n) for n in sorted(names) if n.endswith(".efi.signed")]
    return found


def ours(cli, paths):
    run = subprocess.run(cli + ["--json", "--hashes", "--signature"] + paths, stdout=subprocess.PIPE, check=False)
    if run.returncode not in (0, 1):
        raise SystemExit("signature_check: %s failed with status %d" % (cli, run.returncode))
    return {r["file"]: r for r in map(json.loads, run.stdout.decode("utf-8").splitlines())}


def peer(osslsigncode, path):
    """What `osslsigncode verify` says of the primary signature, or None when it cannot read it."""
    run = subprocess.run([osslsigncode, "verify", "-in", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         check=False)
    out = run.stdout.decode("utf-8", "replace")
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", out)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", out)
    subject = re.search(r"Signer #0:\s*\n\s*Subject: (.*)\n\s*Issuer : (.*)\n\s*Serial : ([0-9A-F]+)", out)
    if not current or not calculated:
        return None, out
    # On a mismatch osslsigncode stops before it prints the signer.
    return {
        "signed": current.group(1).lower(),
        "calculated": calculated.group(1).lower(),
        "subject": subject.group(1).strip() if subject else None,
        "issuer": subject.group(2).strip() if subject else None,
        "serial": subject.group(3).lower() if subject else None,
    }, out


def oneline(name):
    """Our "CN=a, O=b" as OpenSSL's one-line form "/O=b/CN=a", which osslsigncode prints. (Our
    names list the most specific part first; a value holding ", " would split wrongly, and
    none of these images has one.)"""
    return "".join("/" + part for part in reversed(name.split(", "))) if name else ""


def first_section_byte(record):
    for section in record.get("sections", []):
        if section["size_of_raw_data"] > 0x40 and section["pointer_to_raw_data"] + 0x20 < record["file_size"]:
            return section["pointer_to_raw_data"] + min(section["size_of_raw_data"], 0x1000) // 2
    return None


def crafted_images():
    """Images built here to reach what Debian's signed images do not: raw data with gaps between
    the sections and behind the last one, and a length that is no multiple of 8 (the signing
    tool pads it). (name, bytes, file offset of a byte inside a gap or behind the sections)."""
    S = pebuild.Section
    code, data = pebuild.SCN_CODE_EXECUTE_READ, pebuild.SCN_DATA_READ_WRITE
    gap = [S(b".text", 0x1000, 0x200, code, b"\xC3" * 0x200, raw_pointer=0x400),
           S(b".data", 0x2000, 0x200, data, b"\x11" * 0x200, raw_pointer=0x800)]  # 0x600 to 0x800 unused
    return [
        ("gap.exe", pebuild.pe_image(sections=gap), 0x700),
        ("gap-pe32plus.exe", pebuild.pe_image(pe32plus=True, sections=gap), 0x6F0),
        # Behind the sections: data before the table, 3 bytes short of 8-byte alignment.
        ("data-before-table.exe", pebuild.pe_image(sections=gap[:1], overlay=b"appended data" * 9 + b"ab"), 0x610),
        # Between the headers and the first section's raw data.
        ("gap-after-headers.exe", pebuild.pe_image(sections=gap[1:]), 0x500),
    ]


def check_crafted(cli, osslsigncode, failures):
    """Signs the crafted images with a key made here and compares our reading with
    osslsigncode's: equal digests; a byte changed in a gap fails both; bytes appended after the
    table are flagged by us and refused by osslsigncode. Returns the count of images agreed."""
    agreed = 0
    with tempfile.TemporaryDirectory() as scratch:
        key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "30", "-subj", "/CN=Differential Check/O=Quarnel"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name, image, inside in crafted_images():
            unsigned, signed = os.path.join(scratch, "unsigned-" + name), os.path.join(scratch, name)
            with open(unsigned, "wb") as f:
                f.write(image)
            run = subprocess.run([osslsigncode, "sign", "-certs", cert, "-key", key, "-h", "sha256", "-in", unsigned,
                                  "-out", signed], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
            if run.returncode != 0:
                failures.append("%s: osslsigncode cannot sign it:\n%s" % (name, run.stdout.decode("utf-8", "replace")))
                continue
            with open(signed, "rb") as f:
                data = f.read()
            changed, appended = os.path.join(scratch, "changed-" + name), os.path.join(scratch, "appended-" + name)
            with open(changed, "wb") as f:
                f.write(data[:inside] + bytes([data[inside] ^ 1]) + data[inside + 1:])
            with open(appended, "wb") as f:
                f.write(data + b"unsigned")
            records = ours(cli, [signed, changed, appended])
            mine = {path: records[path]["signature"] for path in (signed, changed, appended)}
            theirs = {path: peer(osslsigncode, path)[0] for path in (signed, changed)}
            problems = []
            for path, matches in ((signed, True), (changed, False)):
                if theirs[path] is None:
                    problems.append("osslsigncode cannot read %s" % os.path.basename(path))
                elif (theirs[path]["signed"] == theirs[path]["calculated"]) != matches:
                    problems.append("osslsigncode's verdict on %s is not %s" % (os.path.basename(path), matches))
                elif mine[path]["computed_digest"] != theirs[path]["calculated"] or mine[path]["digest_matches"] != matches:
                    problems.append("%s: ours %s (%s), osslsigncode %s" % (
                        os.path.basename(path), mine[path]["computed_digest"], mine[path]["digest_matches"],
                        theirs[path]["calculated"]))
                elif mine[path].get("data_after_table") is not False:
                    problems.append("%s: data after the table where there is none" % os.path.basename(path))
            behind = mine[appended]
            notes = [note["text"] for note in behind["notes"]]
            if behind.get("data_after_table") is not True or "8 bytes follow the certificate table; the signature does not " \
                                                 "cover them" not in notes:
                problems.append("appended bytes not flagged: %r" % behind)
            if peer(osslsigncode, appended)[0] is not None and "Failed" not in peer(osslsigncode, appended)[1]:
                problems.append("osslsigncode accepts the appended bytes")
            if problems:
                failures.append("%s:\n  %s" % (name, "\n  ".join(problems)))
            else:
                agreed += 1
    return agreed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--osslsigncode", default=shutil.which("osslsigncode"))
    args = parser.parse_args()
    cli = ([args.runner] if args.runner else []) + [args.cli]
    if not args.osslsigncode:
        raise SystemExit("signature_check: osslsigncode is missing (tools/build/setup.sh installs it)")
    images = signed_images()
    if not images:
        raise SystemExit("signature_check: no *.efi.signed under %s (tools/build/setup.sh installs shim-signed, "
                         "grub-efi-amd64-signed and fwupd-amd64-signed)" % ", ".join(SIGNED_ROOTS))

    failures, agreed, refused, tampered = [], 0, [], 0
    verdicts = collections.Counter()

    def check_chain(path, signature, changed):
        chain = signature.get("chain")
        verdicts[chain] += 1
        if not args.runner:
            good = chain == "not checked"
        elif changed:
            good = isinstance(chain, str) and re.fullmatch(r"untrusted: \S.*", chain) is not None
        else:
            good = chain == "trusted" or (isinstance(chain, str) and re.fullmatch(r"untrusted: \S.*", chain))
        if not good:
            failures.append("%s: chain %r%s" % (path, chain, " after a byte changed" if changed else ""))

    records = ours(cli, images)
    for path in images:
        record = records[path]
        signature = record.get("signature")
        if signature:
            check_chain(path, signature, False)
        if not signature or signature["digest_matches"] is not True or not signature["signer"]:
            failures.append("%s: we do not see a signature whose digest matches: %r" % (path, signature))
            continue
        theirs, out = peer(args.osslsigncode, path)
        if theirs is None:
            # osslsigncode 2.9 takes a certificate table of one entry only ("Corrupted attribute
            # certificate table" for shim, which carries two); we still require our own match.
            if "Corrupted attribute certificate table" in out and len(signature["entries"]) > 1:
                refused.append(path)
                continue
            failures.append("%s: osslsigncode's answer not understood:\n%s" % (path, out))
            continue
        signer = signature["signer"]
        mine = {
            "signed": signature["signed_digest"],
            "calculated": signature["computed_digest"],
            "subject": oneline(signer["subject"]),
            "issuer": oneline(signer["issuer"]),
            "serial": signer["serial_number"],
        }
        differences = ["%s: ours %r, osslsigncode %r" % (k, mine[k], theirs[k]) for k in mine if mine[k] != theirs[k]]
        if differences:
            failures.append("%s:\n  %s" % (path, "\n  ".join(differences)))
            continue
        agreed += 1

        # One byte inside a section's raw data changed: both must see the digest fail.
        at = first_section_byte(record)
        if at is None:
            failures.append("%s: no section to change" % path)
            continue
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, os.path.basename(path))
            with open(path, "rb") as f:
                data = bytearray(f.read())
            data[at] ^= 0x01
            with open(copy, "wb") as f:
                f.write(data)
            changed = ours(cli, [copy])[copy]["signature"]
            check_chain(copy, changed, True)
            theirs_changed, _ = peer(args.osslsigncode, copy)
            if changed["digest_matches"] is not False:
                failures.append("%s: a byte changed at %#x and we still see a match" % (path, at))
            elif theirs_changed is None or theirs_changed["signed"] == theirs_changed["calculated"]:
                failures.append("%s: a byte changed at %#x and osslsigncode does not see a mismatch" % (path, at))
            elif changed["computed_digest"] != theirs_changed["calculated"]:
                failures.append("%s: after the change, ours %s, osslsigncode %s" %
                                (path, changed["computed_digest"], theirs_changed["calculated"]))
            else:
                tampered += 1

    # The hashes against hashlib: the signed images, unsigned PE files and a file that is no PE.
    hashed = list(images)
    for extra in HASH_EXTRAS:
        if os.path.isdir(extra):
            hashed += [os.path.join(extra, n) for n in sorted(os.listdir(extra))]
        elif os.path.isfile(extra):
            hashed.append(os.path.realpath(extra))
    hash_records = ours(cli, hashed)
    for path in hashed:
        with open(path, "rb") as f:
            data = f.read()
        expected = {name: hashlib.new(name, data).hexdigest() for name in ("md5", "sha1", "sha256")}
        got = hash_records[path].get("hashes")
        if got != expected:
            failures.append("%s: hashes ours %r, hashlib %r" % (path, got, expected))

    crafted = check_crafted(cli, args.osslsigncode, failures)
    print("signature_check: %d images signed here (gaps between and behind the sections, padding, data before the "
          "table): digests equal to osslsigncode's on %d, a byte changed in a gap fails both, bytes appended after "
          "the table flagged" % (len(crafted_images()), crafted))
    print("signature_check: %d signed images; signer and digests equal to osslsigncode's on %d; osslsigncode "
          "refuses %d (a certificate table of more than one entry: %s) and ours match there; a changed byte "
          "fails both on %d; md5/sha1/sha256 equal to hashlib on %d files; chain verdicts (with the changed copies) %s" %
          (len(images), agreed, len(refused), ", ".join(os.path.basename(p) for p in refused) or "none", tampered,
           len(hashed), dict(sorted(verdicts.items()))))
    if args.runner:
        for path in images[:1]:
            print("signature_check: the system's verdict on %s: %s" % (path, records[path]["signature"]["chain"]))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
