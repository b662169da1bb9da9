#!/usr/bin/env bash
# Builds the quarnel wheel with pip, as a user would, from a clean virtual environment of the
# given Python (default: the first python3 in PATH, which need not be Debian's):
#
#   bash tools/release/python-wheel.sh [--python PYTHON] [--out DIR] [--check]
#
# The wheel lands in DIR (default build/wheel). No network, setuptools or wheel is needed:
# python/pyproject.toml names the package's own build backend. --check then installs the wheel
# into a second clean environment and runs it there: the version, an analysis, an Image's
# texts and checksum. QUARNEL_BUILD_JOBS sets the compiler's parallel jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/../.."

python=python3 out=build/wheel check=0
while [ $# -gt 0 ]; do
    case "$1" in
        --python) python=$2; shift ;;
        --out) out=$2; shift ;;
        --check) check=1 ;;
        *) echo "usage: bash tools/release/python-wheel.sh [--python PYTHON] [--out DIR] [--check]" >&2; exit 2 ;;
    esac
    shift
done
command -v "$python" >/dev/null || { echo "python-wheel: no $python" >&2; exit 1; }
version=$(sed -n 's/^project(Quarnel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
"$python" -m venv "$out/build-env"
echo "python-wheel: $("$out/build-env/bin/python" -c 'import sys; print(sys.executable, sys.version.split()[0])')," \
    "pip $("$out/build-env/bin/python" -m pip --version | cut -d' ' -f2)"
# pip's -v shows the backend's output (CMake's progress): kept whole in pip.log, its steps shown.
status=0
"$out/build-env/bin/python" -m pip wheel --no-deps --no-index -v -w "$out" ./python >"$out/pip.log" 2>&1 || status=$?
grep -E '^ *(quarnel: |\[[0-9]+/[0-9]+\] |-- Configuring done|Successfully|Created wheel|ERROR)' "$out/pip.log" || true
[ "$status" -eq 0 ] || { tail -40 "$out/pip.log"; echo "python-wheel: FAILED: pip wheel (status $status)" >&2; exit 1; }
wheel=$(ls "$out"/quarnel-"$version"-*.whl 2>/dev/null | head -1)
[ -n "$wheel" ] || { echo "python-wheel: FAILED: no wheel in $out" >&2; exit 1; }
echo "python-wheel: $wheel"
[ "$check" -eq 1 ] || exit 0

"$python" -m venv "$out/check-env"
"$out/check-env/bin/python" -m pip install --no-index --no-deps "$wheel"
# Away from the source tree, so that only the installed package can be imported.
(cd "$out" && "$out/check-env/bin/python" - "$version" "$(pwd)/check-env" <<'EOF'
import os, sys
import quarnel
from quarnel import pebuild
assert quarnel.__version__ == sys.argv[1], quarnel.__version__
assert quarnel.__file__.startswith(sys.argv[2]), quarnel.__file__
image = pebuild.pe_image(overlay=b"PK\3\4 a text in the overlay")
record = quarnel.analyze(image)
with quarnel.Image(image) as held:
    texts = [s.text for s in held.strings()]
    checksum = held.checksum()
assert record["outcome"] == "analysed" and record["overlay"]["archive"] == "zip", record
assert " a text in the overlay" in texts, texts
print("check: quarnel", quarnel.__version__, "from", os.path.dirname(quarnel.__file__), "on Python",
      sys.version.split()[0], "- an analysis, texts", texts, "and", checksum)
EOF
)
