#!/bin/sh
# Fails, naming them, when C++ sources are not laid out as .clang-format says. To fix them:
#   sh tools/build/check-format.sh --fix
set -eu
cd "$(dirname "$0")/../.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is missing (bash tools/build/setup.sh)"; exit 1; }
if [ -d .git ] || [ -f .git ]; then
    files=$(git ls-files '*.cpp' '*.h')
else
    files=$(find bench signatures src tests tools -name '*.cpp' -o -name '*.h')
fi
if [ "${1:-}" = --fix ]; then
    echo "$files" | xargs clang-format -i
    exit 0
fi
bad=
for f in $files; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "check-format: not formatted (sh tools/build/check-format.sh --fix):"
    for f in $bad; do echo "  $f"; done
    exit 1
fi
echo "check-format: $(echo "$files" | wc -l) files formatted"
