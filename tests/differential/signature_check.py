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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema"))
import record_schema  # noqa: E402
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
    lines = run.stdout.decode("utf-8").splitlines()
    record_schema.check(lines, " ".join(cli))
    return {r["file"]: r for r in map(json.loads, lines)}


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


def table_entries(path):
    """The PKCS#7 bodies of the certificate table, read here from the security directory
    (independently of quarnel-cli): a list of DER byte strings, one per WIN_CERTIFICATE."""
    with open(path, "rb") as f:
        data = f.read()
    e_lfanew = int.from_bytes(data[0x3C:0x40], "little")
    magic = int.from_bytes(data[e_lfanew + 24:e_lfanew + 26], "little")
    directories = e_lfanew + 24 + (112 if magic == 0x20B else 96)
    offset = int.from_bytes(data[directories + 32:directories + 36], "little")
    size = int.from_bytes(data[directories + 36:directories + 40], "little")
    bodies, at = [], offset
    while at + 8 <= offset + size and at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "little")
        kind = int.from_bytes(data[at + 6:at + 8], "little")
        if length < 8:
            break
        if kind == 2:
            bodies.append(data[at + 8:at + length])
        at += (length + 7) & ~7
    return bodies


def openssl_certificates(der):
    """`openssl pkcs7 -print_certs` over one signature: each certificate's subject (RFC 2253,
    as ours) and sha1 and sha256 thumbprints, in the signature's order."""
    run = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-print_certs"], input=der, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False)
    pems = re.findall(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", run.stdout, re.S)
    found = []
    for pem in pems:
        said = {}
        for algorithm in ("sha1", "sha256"):
            out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-" + algorithm], input=pem,
                                 stdout=subprocess.PIPE, check=False).stdout.decode()
            said[algorithm] = out.split("=", 1)[1].strip().replace(":", "").lower()
        out = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253"], input=pem,
                             stdout=subprocess.PIPE, check=False).stdout.decode()
        said["subject"] = out.split("=", 1)[1].strip()
        found.append(said)
    return found


def rfc2253(name):
    """Our "CN=a, O=b" as OpenSSL's RFC 2253 form "CN=a,O=b" (commas inside values come
    escaped there)."""
    return name.replace(", ", ",")


def osslsigncode_digests(path):
    """(signed, calculated) of every signature osslsigncode verify lists, in its order."""
    run = subprocess.run(["osslsigncode", "verify", "-in", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         check=False)
    out = run.stdout.decode("utf-8", "replace")
    return list(zip([d.lower() for d in re.findall(r"Current message digest\s*:\s*([0-9A-F]+)", out)],
                    [d.lower() for d in re.findall(r"Calculated message digest\s*:\s*([0-9A-F]+)", out)]))


def nested_check(cli, failures, windows):
    """Signs Debian's unsigned systemd-boot image twice, the second signature nested in the
    first, each with an RFC 3161 timestamp by a test authority (osslsigncode's own, offline);
    ours must list both, with their digests equal to osslsigncode's, the authority, its serial
    and each time as given, and the test certificate's thumbprints equal to openssl's. Each
    signer's chain: "not_checked" natively; under Windows "untrusted_root" (the test signer is
    its own root, which no store trusts). A changed byte fails both and makes
    --verify-signatures exit 1. Returns the signatures agreed on."""
    unsigned = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi"
    with tempfile.TemporaryDirectory() as work:
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        tsa_key, tsa_cert = os.path.join(work, "tsa-key.pem"), os.path.join(work, "tsa-cert.pem")
        tsa_usage = ["-addext", "extendedKeyUsage=critical,timeStamping"]
        for private, public, subject, extra in [(key, cert, "/CN=Quarnel Test Signer/O=Quarnel", []),
                                                (tsa_key, tsa_cert, "/CN=Quarnel Test TSA/O=Quarnel", tsa_usage)]:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", private, "-out",
                            public, "-days", "30", "-subj", subject] + extra, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tsa_serial = subprocess.run(["openssl", "x509", "-in", tsa_cert, "-noout", "-serial"], stdout=subprocess.PIPE,
                                    check=True).stdout.decode().split("=", 1)[1].strip().lower()
        # Each signature's timestamp, as Unix time and as the record writes it.
        times = [(1700000000, "2023-11-14T22:13:20Z"), (1700000100, "2023-11-14T22:15:00Z")]
        one, two = os.path.join(work, "one.efi"), os.path.join(work, "two.efi")
        for (source, target, extra), (when, _) in zip([(unsigned, one, ["-h", "sha1"]),
                                                       (one, two, ["-nest", "-h", "sha256"])], times):
            subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-TSA-certs", tsa_cert, "-TSA-key",
                            tsa_key, "-TSA-time", str(when)] + extra + ["-in", source, "-out", target], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        signatures = ours(cli, [two])[two]["signature"]["signatures"]
        theirs = osslsigncode_digests(two)
        mine = [(one_["signed_digest"], one_["computed_digest"]) for one_ in signatures]
        shape = [(one_["entry"], one_["nested_in"], one_["digest_algorithm"], one_["digest_matches"])
                 for one_ in signatures]
        if shape != [(0, None, "sha1", True), (0, 0, "sha256", True)] or mine != theirs:
            failures.append("nested signature: ours %r %r, osslsigncode %r" % (shape, mine, theirs))
            return 0
        for one_, (_, time) in zip(signatures, times):
            stamp = one_["timestamp"] or {}
            got = (stamp.get("subject"), stamp.get("issuer"), stamp.get("serial_number"), stamp.get("signing_time"),
                   stamp.get("signing_time_source"))
            want = ("O=Quarnel, CN=Quarnel Test TSA", "O=Quarnel, CN=Quarnel Test TSA", tsa_serial, time, "timestamp")
            if got != want:
                failures.append("nested signature: timestamp ours %r, made %r" % (got, want))
            chain = "untrusted_root" if windows else "not_checked"
            if one_["chain"] != chain:
                failures.append("nested signature: chain ours %r, expected %r" % (one_["chain"], chain))
        pem = open(cert, "rb").read()
        for algorithm in ("sha1", "sha256"):
            out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-" + algorithm], input=pem,
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
            thumbprint = out.split("=", 1)[1].strip().replace(":", "").lower()
            if any(one_["certificates"][0][algorithm] != thumbprint for one_ in signatures):
                failures.append("nested signature: %s thumbprint ours %r, openssl %s" %
                                (algorithm, [one_["certificates"][0][algorithm] for one_ in signatures], thumbprint))
        data = bytearray(open(two, "rb").read())
        data[0x1000] ^= 1  # the start of .text's raw data
        changed = os.path.join(work, "changed.efi")
        open(changed, "wb").write(data)
        run = subprocess.run(cli + ["--verify-signatures", "--brief", changed], stdout=subprocess.PIPE, check=False)
        after = ours(cli, [changed])[changed]["signature"]["signatures"]
        if run.returncode != 1 or any(one_["digest_matches"] is not False for one_ in after):
            failures.append("nested signature, a byte changed: status %d, ours %r" %
                            (run.returncode, [one_["digest_matches"] for one_ in after]))
            return 0
    return len(signatures)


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
    signer_chains = collections.Counter()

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
        # Each signer's chain, by a name the schema lists: judged on Windows wherever the signer's
        # certificate is in the signature (Debian's always are), whatever the store makes of it.
        for one in signature.get("signatures", []):
            signer_chains[one["chain"]] += 1
            judged = one["chain"] != "not_checked"
            if judged != bool(args.runner):
                failures.append("%s: signature %r: chain %r" % (path, one["entry"], one["chain"]))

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

    # Every signature of the certificate table against `openssl pkcs7 -print_certs`: the same
    # certificates (subject, sha1 and sha256 thumbprints) in the same order.
    certificates_agreed = signatures_seen = nested_seen = 0
    for path in images:
        signature = records[path].get("signature") or {}
        listed = [one for one in signature.get("signatures", []) if one["nested_in"] is None]
        nested_seen += sum(1 for one in signature.get("signatures", []) if one["nested_in"] is not None)
        bodies = table_entries(path)
        if len(listed) != len(bodies):
            failures.append("%s: %d signatures in the table, ours %d" % (path, len(bodies), len(listed)))
            continue
        for one, body in zip(listed, bodies):
            signatures_seen += 1
            theirs = openssl_certificates(body)
            mine = [{"subject": rfc2253(c["subject"]), "sha1": c["sha1"], "sha256": c["sha256"]}
                    for c in one["certificates"]]
            if mine != theirs:
                failures.append("%s: entry %d certificates\n  ours    %r\n  openssl %r" % (path, one["entry"], mine,
                                                                                       theirs))
            else:
                certificates_agreed += len(mine)
            if one["digest_matches"] is not True:
                failures.append("%s: entry %d: the digest does not match: %r" % (path, one["entry"], one))

    # A nested signature, made here: a sha1 signature by a test key with a sha256 one nested in
    # it (osslsigncode sign -nest), each timestamped, each signature's digests against
    # osslsigncode verify's.
    nested_agreed = nested_check(cli, failures, bool(args.runner))

    # The hashes against hashlib: the signed images, unsigned PE files and a file that is no PE.
    hashed = list(images)
    for extra in HASH_EXTRAS:
        if os.path.isdir(extra):
            hashed += [os.path.join(extra, n) for n in sorted(os.listdir(extra))]
        elif os.path.isfile(extra):
            hashed.append(os.path.realpath(extra))
    hash_records = ours(cli, hashed)
    # The fuzzy hash is our own in every build, the Windows ones too: each must print ssdeep's.
    fuzzy = ssdeep_hashes(hashed)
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

    print("signature_check: %d signatures in the certificate tables (%d nested besides), their %d certificates' "
          "subjects and sha1/sha256 thumbprints equal to openssl pkcs7 -print_certs; a nested pair made here: %d "
          "signatures' digests equal to osslsigncode's" % (signatures_seen, nested_seen, certificates_agreed,
                                                            nested_agreed))
    crafted = check_crafted(cli, args.osslsigncode, failures)
    print("signature_check: %d images signed here (gaps between and behind the sections, padding, data before the "
          "table): digests equal to osslsigncode's on %d, a byte changed in a gap fails both, bytes appended after "
          "the table flagged" % (len(crafted_images()), crafted))
    print("signature_check: %d signed images; signer and digests equal to osslsigncode's on %d; osslsigncode "
          "refuses %d (a certificate table of more than one entry: %s) and ours match there; a changed byte "
          "fails both on %d; md5/sha1/sha256 equal to hashlib and ssdeep to Debian's ssdeep on %d files; %d "
          "sections' md5/sha256 equal to hashlib; the Authenticode hash equal to the signature's digest on %d; "
          "chain verdicts (with the changed copies) %s; each signer's chain %s" %
          (len(images), agreed, len(refused), ", ".join(os.path.basename(p) for p in refused) or "none", tampered,
           len(hashed), sections_hashed, authenticode_agreed, dict(sorted(verdicts.items())),
           dict(sorted(signer_chains.items()))))
    if args.runner:
        for path in images[:1]:
            print("signature_check: the system's verdict on %s: %s" % (path, records[path]["signature"]["chain"]))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
