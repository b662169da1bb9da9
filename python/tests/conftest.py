"""What the tests share: the quarnel-cli to compare with (QUARNEL_CLI, set by ctest), and the
signature files the comparisons use."""
import json
import os
import subprocess
import sys

import pytest

# Every JSON line the tests read from quarnel-cli is checked against the record's JSON Schema.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "schema"))
import record_schema  # noqa: E402

# A signature for the images of quarnel.pebuild (push ebp; mov ebp, esp), and one that matches nothing.
SIGNS = b"[Never=CCCCCCCCCCCC]\n[Frame Setup=558BEC]\n"
DEEP_SIGNS = b"[Zip Local Header=504B0304]\n[Return=C3]\n"

# The members the JSON writes as "0x" texts (numbers no JSON reader may round), which the module
# gives as ints: the 64-bit fields of the optional header, then those of the groups beyond it.
HEX_FIELDS = {"image_base", "size_of_stack_reserve", "size_of_stack_commit", "size_of_heap_reserve",
              "size_of_heap_commit", "file_date", "signature", "start_address_of_raw_data",
              "end_address_of_raw_data", "address_of_index", "address_of_callbacks", "address", "checksum",
              "computed_checksum", "security_cookie", "se_handler_table", "guard_cf_check_function",
              "guard_cf_function_table"}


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
    lines = done.stdout.decode().splitlines()
    record_schema.check(lines, "quarnel-cli --json " + " ".join(map(str, args))[:200])
    return lines


def hex_as_ints(value):
    """`value` with the HEX_FIELDS' texts, at any depth, as ints."""
    if isinstance(value, list):
        return [hex_as_ints(item) for item in value]
    if isinstance(value, dict):
        return {key: int(item, 16) if key in HEX_FIELDS and isinstance(item, str) and item.startswith("0x")
                else hex_as_ints(item) for key, item in value.items()}
    return value


def from_json(line):
    """A JSON record as the module gives it: the hex texts as ints."""
    return hex_as_ints(json.loads(line))


@pytest.fixture
def sign_files(tmp_path):
    signs, deep = tmp_path / "Signs.txt", tmp_path / "SignsDeep.txt"
    signs.write_bytes(SIGNS)
    deep.write_bytes(DEEP_SIGNS)
    return signs, deep
