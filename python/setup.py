"""Builds the quarnel package: CMake builds the engine (_quarnel) from the repository's sources
in release mode, and setuptools packs it with the Python files of python/quarnel.

    pip install --no-build-isolation ./python

Needs what tools/build/setup.sh installs (a C++20 compiler, CMake, pybind11-dev, CLI11, ...).
QUARNEL_BUILD_JOBS sets the compiler's parallel jobs (default 2).
"""
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Quarnel VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        tree = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release", "-DQUARNEL_PYTHON=ON",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("QUARNEL_BUILD_JOBS", "2")
        subprocess.run(["cmake", "--build", str(tree), "--target", "_quarnel", "-j", jobs], check=True)
        built = next((tree / "python" / "quarnel").glob("_quarnel*" + Path(target).suffix))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))
        # The signature files the build assembled, which analyses use by default.
        for name in ("Signs.txt", "SignsDeep.txt"):
            self.copy_file(str(tree / "python" / "quarnel" / name), str(target.parent / name))


setup(
    name="quarnel",
    version=project_version(),
    description="Fast analysis of Windows PE files: entry point, headers, sections, signatures",
    license="See LICENSE",
    python_requires=">=3.9",
    packages=["quarnel"],
    package_data={"quarnel": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("quarnel._quarnel")],
    cmdclass={"build_ext": CMakeBuild},
    extras_require={"dask": ["dask[bag]", "distributed", "pandas"]},
    zip_safe=False,
)
