"""What the tests share: the quarnel-cli to compare with (QUARNEL_CLI, set by ctest), and the
signature files the comparisons use."""
import json
import os
import subprocess

import pytest

# A signature for the images of quarnel._image (push ebp; mov ebp, esp), and one that matches nothing.
SIGNS = b"[Never=CCCCCCCCCCCC]\n[Frame Setup=558BEC]\n"
DEEP_SIGNS = b"[Zip Local Header=504B0304]\n[Return=C3]\n"

WIDE_FIELDS = ("image_base", "size_of_stack_reserve", "size_of_stack_commit", "size_of_heap_reserve",
               "size_of_heap_commit")


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("QUARNEL_CLI")
    if not path:
        pytest.fail("QUARNEL_CLI names the quarnel-cli to compare with")
    return path


def cli_env():
    """The environment for quarnel-cli: a program built with the sanitizers has their runtime
    linked in, and must not get a second one through LD_PRELOAD."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def run_cli(cli, *args):
    """quarnel-cli's JSON lines for the arguments (status 0 or 1: files that cannot be read
    are records too)."""
    done = subprocess.run([cli, "--json", *args], capture_output=True, env=cli_env())
    assert done.returncode in (0, 1), done.stderr
    return done.stdout.decode().splitlines()


def from_json(line):
    """A JSON record as the module gives it: the 64-bit fields' hex texts as ints."""
    record = json.loads(line)
    header = record.get("optional_header")
    if header:
        for key in WIDE_FIELDS:
            header[key] = int(header[key], 16)
    return record


@pytest.fixture
def sign_files(tmp_path):
    signs, deep = tmp_path / "Signs.txt", tmp_path / "SignsDeep.txt"
    signs.write_bytes(SIGNS)
    deep.write_bytes(DEEP_SIGNS)
    return signs, deep
