# Sourced by the scripts that use what a build tree holds.
#   tree_file TREE NAME    prints where TREE holds the file NAME (a program such as Quarnel.exe
#                          or core_fuzzer), wherever the CMakeLists put it, so that no script
#                          names the source folders; fails, saying so, when it is not built.
tree_file() {
    local found
    # Not the copies the package check and the screenshots stage, nor CMake's own files.
    found=$(find "$1" -name "$2" -type f -not -path '*/package-test/*' -not -path '*/showcase/*' \
        -not -path '*/CMakeFiles/*' 2>/dev/null | LC_ALL=C sort | head -1)
    if [ -z "$found" ]; then
        echo "$(basename "$0"): no $2 in $1; build it first" >&2
        return 1
    fi
    printf '%s\n' "$found"
}
