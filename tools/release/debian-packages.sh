#!/usr/bin/env bash
# Builds the Debian packages with debhelper, from the working tree as it stands (packaging/debian):
#   quarnel          quarnel-cli, its man page, bash completion, signature files and the
#                    documents the man page names (json.md, csv.md, the record's schema)
#   python3-quarnel  the Python module, on the quarnel package's signature files
#
#   bash tools/release/debian-packages.sh [--out DIR] [--check]
#
# The packages land in DIR (default build/debian). --check then runs lintian on them (an error
# fails the check; warnings are shown), asks apt whether their dependencies can be met here
# (a simulation: nothing is installed), unpacks both into a scratch root (DIR/root) and runs
# them from there: quarnel-cli --version, Debian's python3 importing quarnel from the scratch
# root and analysing an image it builds with its signature files, and quarnel-cli analysing
# that image with the signature file it carries.
# QUARNEL_BUILD_JOBS sets the compiler's parallel jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/../.."

out=build/debian check=0
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift ;;
        --check) check=1 ;;
        *) echo "usage: bash tools/release/debian-packages.sh [--out DIR] [--check]" >&2; exit 2 ;;
    esac
    shift
done
for tool in dpkg-buildpackage dh dh_python3 lintian; do
    command -v "$tool" >/dev/null || {
        echo "debian-packages: $tool is missing (bash tools/build/setup.sh installs debhelper, dh-python, lintian)" >&2
        exit 1
    }
done
version=$(sed -n 's/^project(Quarnel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "debian-packages: no version in CMakeLists.txt" >&2; exit 1; }

rm -rf "$out"
stage=$out/quarnel-$version
mkdir -p "$stage"
out=$(cd "$out" && pwd)
# The tracked files and the new ones, as they stand; no build trees.
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$stage"
cp -r packaging/debian "$stage/debian"
# One entry, this version's, dated by the last commit: the same tree gives the same changelog.
printf 'quarnel (%s) unstable; urgency=medium\n\n  * Quarnel %s.\n\n -- Quarnel developers <quarnel@example.org>  %s\n' \
    "$version" "$version" "$(git log -1 --format=%aD)" >"$stage/debian/changelog"

echo "debian-packages: building quarnel $version in $stage"
(cd "$stage" && DEB_BUILD_OPTIONS="parallel=${QUARNEL_BUILD_JOBS:-$(nproc)}" dpkg-buildpackage -b -us -uc)
debs=("$out"/*.deb)
for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}'
done
[ "$check" -eq 1 ] || exit 0

echo "== lintian"
lintian --fail-on error --info "${debs[@]}"
echo "check: lintian finds no errors"

echo "== dependencies (apt, simulated)"
apt-get install --simulate --no-install-recommends "${debs[@]}" | grep -E '^(Inst|Conf) ' || true
apt-get install --simulate --no-install-recommends "${debs[@]}" >/dev/null
echo "check: apt can meet the packages' dependencies"

root=$out/root
rm -rf "$root"
for deb in "${debs[@]}"; do dpkg-deb --extract "$deb" "$root"; done
echo "== run from the scratch root $root"
"$root/usr/bin/quarnel-cli" --version | tee "$out/version.txt"
grep -qx "quarnel-cli $version" "$out/version.txt"
# The documents the man page names, under the names it gives them (not compressed).
for page in usr/share/man/man1/quarnel-cli.1.gz usr/share/bash-completion/completions/quarnel-cli \
    usr/share/doc/quarnel/json.md usr/share/doc/quarnel/csv.md usr/share/doc/quarnel/quarnel-record.schema.json; do
    [ -s "$root/$page" ] || { echo "check: FAILED: $page is missing" >&2; exit 1; }
done
PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -s -c '
import os, sys
import quarnel
root = sys.argv[1]
assert quarnel.__file__.startswith(root), quarnel.__file__
assert quarnel.__version__ == sys.argv[2], quarnel.__version__
# The signature files are the quarnel package'"'"'s, through links inside the root.
assert os.path.realpath(quarnel.SIGNS_PATH).startswith(root), os.path.realpath(quarnel.SIGNS_PATH)
# An image built by the package, analysed with its signature files: the sample for quarnel-cli too.
from quarnel import pebuild
with open(sys.argv[3], "wb") as f:
    f.write(pebuild.pe_image())
record = quarnel.analyze(sys.argv[3])
assert record["outcome"] == "analysed" and record["identification"], record
print("python3: quarnel", quarnel.__version__, "from", os.path.dirname(quarnel.__file__), "-", record["outcome"],
      record["identification"])
' "$root" "$version" "$out/sample.exe"
"$root/usr/bin/quarnel-cli" --signs "$root/usr/share/quarnel/Signs.txt" "$out/sample.exe" | tee "$out/sample.txt"
grep -q "PE32" "$out/sample.txt"
echo "check: quarnel-cli and the Python module run from the scratch root"
