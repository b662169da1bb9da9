"""The quarnel package's build backend (PEP 517): CMake builds the engine (_quarnel) from the
repository's sources in release mode, and the wheel is written here with the standard
library alone, so that `pip install ./python` and `pip wheel ./python` need neither
setuptools nor wheel nor a network, from any CPython 3.9 or later.

    pip install ./python                     # CMake's progress on the terminal
    QUARNEL_BUILD_JOBS=4 pip wheel ./python  # the compiler's parallel jobs (default: every CPU)

Needs a C++20 compiler, CMake and the libraries the tree builds with (bash
tools/build/setup.sh --python installs them on Debian). The build tree is kept in
build/python-<interpreter> of the repository (QUARNEL_BUILD_DIR names another), so that a
second build is quick.
"""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent  # python/
ROOT = HERE.parent
NAME = "quarnel"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Quarnel VERSION ([0-9.]+)", text).group(1)


def _metadata():
    return "\n".join([
        "Metadata-Version: 2.1",
        "Name: " + NAME,
        "Version: " + _version(),
        "Summary: Fast analysis of Windows PE files: entry point, headers, sections, signatures, the image's bytes",
        "License: See LICENSE",
        "Requires-Python: >=3.9",
        "Provides-Extra: dask",
        'Requires-Dist: dask[bag]; extra == "dask"',
        'Requires-Dist: distributed; extra == "dask"',
        'Requires-Dist: pandas; extra == "dask"',
        "",
    ])


def _tag():
    """The wheel's tag for this interpreter: cp311-cp311-linux_x86_64, say."""
    if sys.implementation.name != "cpython":
        raise RuntimeError("quarnel's engine is a CPython extension; this is " + sys.implementation.name)
    version = "cp%d%d" % sys.version_info[:2]
    abi = version + (sysconfig.get_config_var("ABIFLAGS") or "")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (version, abi, platform)


class _Progress:
    """CMake's output: on stderr, which pip shows with -v or when the build fails, and on the
    terminal as well when pip keeps stderr to itself."""

    def __init__(self):
        self.terminal = None
        if not sys.stderr.isatty():
            try:
                self.terminal = open("/dev/tty", "w")
            except OSError:
                pass

    def say(self, line):
        sys.stderr.write(line)
        sys.stderr.flush()
        if self.terminal:
            self.terminal.write(line)
            self.terminal.flush()

    def run(self, command):
        self.say("quarnel: " + " ".join(command) + "\n")
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace") as process:
            for line in process.stdout:
                self.say(line)
        if process.returncode != 0:
            raise RuntimeError("quarnel: %s failed (status %d); its output is above" % (command[0], process.returncode))

    def close(self):
        if self.terminal:
            self.terminal.close()


def _build_engine(progress):
    """Builds _quarnel and the signature files; returns the folder that holds them."""
    if shutil.which("cmake") is None:
        raise RuntimeError("quarnel: CMake is missing (on Debian: bash tools/build/setup.sh --python)")
    tree = Path(os.environ.get("QUARNEL_BUILD_DIR") or ROOT / "build" / ("python-" + sys.implementation.cache_tag))
    configure = ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release", "-DQUARNEL_PYTHON=ON",
                 "-DPython3_EXECUTABLE=" + sys.executable]
    if not (tree / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    progress.run(configure)
    jobs = os.environ.get("QUARNEL_BUILD_JOBS") or str(os.cpu_count() or 2)
    progress.run(["cmake", "--build", str(tree), "--target", "_quarnel", "-j", jobs])
    return tree / "python" / NAME


def _package_files(built):
    """(name in the wheel, bytes) of the package: its Python files and stubs from
    python/quarnel, the engine and the signature files from the build."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    engine = built / ("_quarnel" + suffix)
    if not engine.exists():
        raise RuntimeError("quarnel: the build made no %s" % engine)
    files = [(NAME + "/" + p.name, p.read_bytes()) for p in sorted((HERE / NAME).iterdir())
             if p.suffix in (".py", ".pyi") or p.name == "py.typed"]
    files += [(NAME + "/" + p.name, p.read_bytes()) for p in (engine, built / "Signs.txt", built / "SignsDeep.txt")]
    return files


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _write_wheel(directory, files):
    dist_info = "%s-%s.dist-info" % (NAME, _version())
    tag = _tag()
    files = files + [
        (dist_info + "/METADATA", _metadata().encode()),
        (dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: quarnel_backend\nRoot-Is-Purelib: false\n"
                                "Tag: %s\n" % tag).encode()),
        (dist_info + "/top_level.txt", (NAME + "\n").encode()),
    ]
    record = "".join(_record_line(name, data) + "\n" for name, data in files) + dist_info + "/RECORD,,\n"
    files.append((dist_info + "/RECORD", record.encode()))
    wheel_name = "%s-%s-%s.whl" % (NAME, _version(), tag)
    # Written under a temporary name: a wheel appears whole or not at all.
    partial = Path(directory) / (wheel_name + ".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    os.replace(partial, Path(directory) / wheel_name)
    return wheel_name


# PEP 517's hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = Path(metadata_directory) / ("%s-%s.dist-info" % (NAME, _version()))
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata())
    return dist_info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    progress = _Progress()
    try:
        return _write_wheel(wheel_directory, _package_files(_build_engine(progress)))
    finally:
        progress.close()


def build_sdist(sdist_directory, config_settings=None):
    raise RuntimeError("quarnel has no source distribution: its engine builds from the whole repository "
                       "(python/ is one folder of it); build a wheel from a clone with pip wheel ./python")


__all__ = ["get_requires_for_build_wheel", "get_requires_for_build_sdist", "prepare_metadata_for_build_wheel",
           "build_wheel", "build_sdist"]
