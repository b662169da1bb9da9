#!/usr/bin/env bash
# Batch benchmark: one folder of real PE files (Wine's programs and DLLs of both
# architectures, the MinGW-w64 runtime DLLs, NSIS stubs and plug-ins, the packed samples of
# clamav-testfiles), the same imported signatures for every tool, warm cache:
#
#   quarnel-cli -r --json        one process for the folder, every core
#   pepack                       pev's scanner, one process per file, as users run it
#   yara -r -p <cores>           the signatures as rules "$sig at pe.entry_point", precompiled
#
# Prints files per second for each, the ratio to quarnel-cli, quarnel-cli's peak memory, and
# how many files each pair of tools names identically, with every file where the other two
# agree with each other but not with quarnel-cli. Figures only: nothing here is a test.
#
#   bash bench/bench-batch.sh
# Builds quarnel-cli and the signature importer in the preset release-gcc (gcc, Release, no
# sanitizers), then runs bench/bench-batch.py in build/bench-batch; installs yara when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/build/build-tree.sh
work=$root/build/bench-batch
database=/usr/share/pev/userdb.txt

for tool in pepack yara yarac /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench: $tool is missing; installing the project's packages"
        bash tools/build/setup.sh
        break
    fi
done
[ -f "$database" ] || { echo "bench: $database is missing (Debian package pev)" >&2; exit 1; }

echo "== building quarnel-cli and the importer (gcc, Release)"
cmake --preset release-gcc >/dev/null
cmake --build --preset release-gcc -j 2 --target quarnel-cli signs_importer >/dev/null
cli=$(tree_file "$root/build/release-gcc" quarnel-cli)
importer=$(tree_file "$root/build/release-gcc" signs_importer)
imported=$(dirname "$importer")/imported-signs.txt

mkdir -p "$work"
exec /usr/bin/python3 "$root/bench/bench-batch.py" "$cli" "$importer" "$imported" "$database" "$work"
