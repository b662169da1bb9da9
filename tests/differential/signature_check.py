"""quarnel-cli's --signature and --hashes against independent tools: osslsigncode's `verify` on the
signed EFI images of Debian's *-signed packages (same signer, same signed and computed digests; a
one-byte change inside a section makes both see a mismatch), and Python's hashlib for the hashes.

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


def ssdeep_hashes(paths):
    """Debian's ssdeep tool's hash of each file (`ssdeep -s -b`: the hash, then the name)."""
    tool = shutil.which("ssdeep")
    if not tool:
        raise SystemExit("signature_check: Debian's ssdeep is missing (tools/build/setup.sh installs it)")
    hashes = {}
    for path in paths:
        run = subprocess.run([tool, "-s", path], stdout=subprocess.PIPE, check=False)
        lines = run.stdout.decode("utf-8", "replace").splitlines()
        if len(lines) >= 2 and lines[0].startswith("ssdeep,"):
            hashes[path] = lines[1].split(",")[0]
    return hashes


def first_section_byte(record):
    for section in record.get("sections", []):
        if section["size_of_raw_data"] > 0x40 and section["pointer_to_raw_data"] + 0x20 < record["file_size"]:
            return section["pointer_to_raw_data"] + min(section["size_of_raw_data"], 0x1000) // 2
    return None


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
    # The Windows build has no libfuzzy: its records say so with a null ssdeep.
    fuzzy = ssdeep_hashes(hashed) if not args.runner else {}
    sections_hashed = authenticode_agreed = 0
    for path in hashed:
        with open(path, "rb") as f:
            data = f.read()
        expected = {name: hashlib.new(name, data).hexdigest() for name in ("md5", "sha1", "sha256")}
        record = hash_records[path]
        got = record.get("hashes") or {}
        if {name: got.get(name) for name in expected} != expected:
            failures.append("%s: hashes ours %r, hashlib %r" % (path, got, expected))
        if got.get("ssdeep") != fuzzy.get(path):
            failures.append("%s: ssdeep ours %r, Debian's ssdeep %r" % (path, got.get("ssdeep"), fuzzy.get(path)))
        # Each section's raw data (clamped to the file) against hashlib.
        for section, hashes in zip(record.get("sections", []), got.get("sections", [])):
            raw = data[section["pointer_to_raw_data"]:section["pointer_to_raw_data"] + section["size_of_raw_data"]]
            want = {"md5": hashlib.md5(raw).hexdigest(), "sha256": hashlib.sha256(raw).hexdigest()}
            if {k: hashes[k] for k in want} != want or hashes["name"] != section["name"]:
                failures.append("%s: section %s hashes ours %r, hashlib %r" % (path, section["name"], hashes, want))
            else:
                sections_hashed += 1
        # The Authenticode digest of every image equals the one the signature check computes
        # (which equals osslsigncode's, above).
        signature = record.get("signature")
        if signature and signature.get("computed_digest") and signature["digest_algorithm"] in ("sha1", "sha256"):
            if got["authenticode"][signature["digest_algorithm"]] != signature["computed_digest"]:
                failures.append("%s: Authenticode %s ours %r, the signature's computed digest %r" %
                                (path, signature["digest_algorithm"], got["authenticode"],
                                 signature["computed_digest"]))
            else:
                authenticode_agreed += 1
        if record.get("outcome") == "analysed" and "authenticode" not in got:
            failures.append("%s: no Authenticode hash of an image" % path)

    print("signature_check: %d signed images; signer and digests equal to osslsigncode's on %d; osslsigncode "
          "refuses %d (a certificate table of more than one entry: %s) and ours match there; a changed byte "
          "fails both on %d; md5/sha1/sha256 equal to hashlib and ssdeep to Debian's ssdeep on %d files; %d "
          "sections' md5/sha256 equal to hashlib; the Authenticode hash equal to the signature's digest on %d; "
          "chain verdicts (with the changed copies) %s" %
          (len(images), agreed, len(refused), ", ".join(os.path.basename(p) for p in refused) or "none", tampered,
           len(hashed), sections_hashed, authenticode_agreed, dict(sorted(verdicts.items()))))
    if args.runner:
        for path in images[:1]:
            print("signature_check: the system's verdict on %s: %s" % (path, records[path]["signature"]["chain"]))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
