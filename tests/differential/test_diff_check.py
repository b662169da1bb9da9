#!/usr/bin/python3
"""The checker's own guards: a peer output it cannot read fails, a known crash holds only where
it is pinned, and the corpus notices changed files and missing packages."""

import hashlib
import json
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.dont_write_bytecode = True

import compare  # noqa: E402
import corpus  # noqa: E402
import crafted  # noqa: E402
import pev_peer  # noqa: E402
from readings import PeerCrash, PeerOutputError, Tally  # noqa: E402


class ReadpeOutput(unittest.TestCase):
    """readpe's real output for a crafted image, then changed the way a new pev might change it."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.scratch.name, "plain.exe")
        with open(cls.path, "wb") as f:
            f.write(crafted.build_image([crafted.TEXT, crafted.DATA], 0x1010))
        status, out, err = pev_peer.run(["readpe", "-f", "json", "-H", "-d", "-S", cls.path])
        assert status == 0, err
        cls.info = json.loads(out)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def read_with(self, status, out, err=""):
        with mock.patch.object(pev_peer, "run", return_value=(status, out, err)):
            return pev_peer.read_readpe(self.path)

    def test_its_usual_output_is_read(self):
        reading = self.read_with(0, json.dumps(self.info))
        self.assertEqual(reading.optional_header["address_of_entry_point"], 0x1010)
        self.assertEqual([s.name for s in reading.sections], [".text", ".data"])
        self.assertEqual(reading.directories, {1: (0x2000, 0x28), 2: (0x3000, 0x10)})

    def test_a_changed_shape_is_a_failure(self):
        def without(block, key):
            info = json.loads(json.dumps(self.info))
            del info[block][key]
            return info

        def replaced(change):
            info = json.loads(json.dumps(self.info))
            change(info)
            return info

        cases = {
            "a header field renamed": without("Optional/Image header", "Entrypoint"),
            "a block renamed": replaced(lambda i: i.update({"COFF header": i.pop("COFF/File header")})),
            "a number in words": replaced(lambda i: i["Optional/Image header"].update({"Checksum": "none"})),
            "an unknown directory": replaced(
                lambda i: i["Data directories"].append({"IMAGE_DIRECTORY_X": "0x1 (2 bytes)"})),
            "a directory without its size": replaced(
                lambda i: i["Data directories"].__setitem__(0, {"IMAGE_DIRECTORY_ENTRY_IMPORT": "0x2000"})),
            "sections as an object": replaced(lambda i: i.update({"Sections": {}})),
            "a section without its name": replaced(lambda i: i["Sections"][0].pop("Name")),
        }
        for label, info in cases.items():
            with self.subTest(label), self.assertRaises(PeerOutputError):
                self.read_with(0, json.dumps(info))
        for label, (status, out, err) in {
            "no JSON": (0, "Entrypoint: 0x1010\n", ""),
            "another refusal": (1, "", "ERROR: out of memory"),
        }.items():
            with self.subTest(label), self.assertRaises(PeerOutputError):
                self.read_with(status, out, err)

    def test_only_its_own_refusal_means_no_pe_image(self):
        self.assertFalse(self.read_with(1, "", "ERROR [-13]: unsupported image format (No such file)").is_pe)


class KnownCrash(unittest.TestCase):
    def test_a_crash_counts_as_known_only_where_marked(self):
        crash = PeerCrash("readpe died of signal 11")
        tally = Tally()
        self.assertFalse(compare.check_readpe_crash(tally, "a.exe", crash, {"readpe-crash"}))
        self.assertEqual((dict(tally.explained), tally.unexplained), ({"readpe-crash": 1}, []))
        with self.assertRaises(PeerCrash):
            compare.check_readpe_crash(Tally(), "a.exe", crash, frozenset())

    def test_a_stale_mark_fails(self):
        tally = Tally()
        self.assertTrue(compare.check_readpe_crash(tally, "a.exe", object(), {"readpe-crash"}))
        self.assertEqual(len(tally.unexplained), 1)


class Corpus(unittest.TestCase):
    def test_a_changed_or_dropped_file_is_reported(self):
        data = b"MZ" + bytes(62)
        entry = ("libwine:amd64", hashlib.sha256(data).hexdigest(), "/x.dll", frozenset())
        self.assertIsNone(corpus.why_changed(entry, data))
        self.assertIn("changed by an update of libwine:amd64", corpus.why_changed(entry, data + b"\0"))
        self.assertIn("no longer shipped", corpus.why_changed(entry, None))

    def test_a_missing_package_names_it(self):
        entries = [("nsis-common", "0" * 64, "/a", frozenset()), ("no-such-package-here", "0" * 64, "/b", frozenset())]
        with self.assertRaises(SystemExit) as stop:
            corpus.check_packages(entries)
        self.assertIn("no-such-package-here", str(stop.exception))
        self.assertNotIn("nsis-common", str(stop.exception))

    def test_the_pinned_manifest_reads_and_a_bad_line_does_not(self):
        entries = corpus.read_manifest()
        self.assertGreaterEqual(len(entries), 200)
        self.assertEqual(len({path for _, _, path, _ in entries}), len(entries))
        with tempfile.NamedTemporaryFile("w", suffix=".tsv") as bad:
            bad.write("nsis-common\t1234\t/usr/share/nsis/Stubs/zlib-x86-ansi\n")
            bad.flush()
            with self.assertRaises(SystemExit):
                corpus.read_manifest(bad.name)


if __name__ == "__main__":
    unittest.main()
