#!/usr/bin/env bash
# Fuzzes one target, or each in turn, for SECONDS each with libFuzzer:
#   tools/fuzz/fuzz.sh core|image|signature|signs|output|import|all SECONDS [libFuzzer options...]
#     core    the PE analysis, its entropy, the signature reader and the deep scan (src/core/fuzz/FuzzTarget.cpp)
#     image   the readers beyond the headers, the hashes and the detections (ImageFuzzTarget.cpp)
#     signature  the Authenticode reader, as PKCS#7 DER and as a certificate table
#     signs   the streaming scan of a signature file against the parsed matcher
#     output  the JSON, CSV and readable writers of the command line
#     import  the PEiD importer: every line it writes reads back and passes --check-signs
# The fuzzers are built optimised (-O2 -g, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz (the preset fuzz); QUARNEL_FUZZ_TREE=DIR uses an existing clang tree instead (CI:
# build/native).
# One fuzzing process at a time. Each target keeps its corpus in TREE/fuzz-corpus/NAME, seeded
# from its folder under src/; an input that crashes is left as TREE/NAME-crash-* and belongs in
# that folder once fixed. Ends with one line of figures per target; the exit status is 1 when
# any target found a crash.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tools/build/build-tree.sh

if [ $# -lt 2 ]; then
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
which=$1
seconds=$2
shift 2

declare -A fuzzer=([core]=core_fuzzer [image]=image_fuzzer [signature]=signature_fuzzer [signs]=signs_fuzzer
                   [output]=output_fuzzer [import]=import_fuzzer)
declare -A seeds=([core]=src/core/fuzz/corpus [image]=src/core/fuzz/image-corpus
                  [signature]=src/core/fuzz/signature-corpus [signs]=src/core/fuzz/signs-corpus
                  [output]=src/cli/fuzz/output-corpus [import]=src/cli/fuzz/import-corpus)
if [ "$which" = all ]; then
    names="core image signature signs output import"
elif [ -n "${fuzzer[$which]:-}" ]; then
    names=$which
else
    echo "unknown target '$which': core, image, signature, signs, output, import or all" >&2
    exit 2
fi

tree=${QUARNEL_FUZZ_TREE:-build/fuzz}
targets=()
for name in $names; do targets+=("${fuzzer[$name]}"); done
if [ -z "${QUARNEL_FUZZ_TREE:-}" ]; then
    # -O2 -g without RelWithDebInfo's -DNDEBUG: the core's own checks stay on.
    cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j 2 --target "${targets[@]}" >/dev/null || exit 1
else
    cmake --build "$tree" -j 2 --target "${targets[@]}" >/dev/null || exit 1
fi

status=0
summary=()
for name in $names; do
    corpus=$tree/fuzz-corpus/$name
    log=$tree/fuzz-$name.log
    mkdir -p "$corpus" && cp -n "${seeds[$name]}"/* "$corpus"/
    echo "== $name: $seconds s" >&2
    program=$(tree_file "$tree" "${fuzzer[$name]}") || exit 1
    if "$program" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$tree/$name-" "$@" "$corpus" 2>"$log"; then
        outcome="no crash"
    else
        tail -40 "$log" >&2
        outcome="CRASH: the input is in $tree/$name-*; once fixed it joins ${seeds[$name]}/"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    units=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
    summary+=("$name: ${runs:-?} runs, ${rate:-?} exec/s, cov ${cov:-?}, ft ${features:-?}, ${added:-?} new inputs (corpus ${units:-?}), $outcome")
done
printf '%s\n' "${summary[@]}"
exit "$status"
