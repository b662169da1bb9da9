#!/usr/bin/env bash
# The hashes benchmark: quarnel-cli --hashes against openssl dgst over Debian's PE files
# (bench/bench-hashes.py). Builds quarnel-cli in build/native-batch-bench (gcc, Release, no
# sanitizers). Figures only: nothing here is a test.
#
#   bash bench/bench-hashes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/native-batch-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_SANITIZE=OFF \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build/native-batch-bench -j 2 --target quarnel-cli >/dev/null
exec /usr/bin/python3 bench/bench-hashes.py "$PWD/build/native-batch-bench/src/cli/quarnel-cli"
