#!/usr/bin/env bash
# The bounds quarnel-cli keeps on hostile input, in figures (wall time and peak memory from
# /usr/bin/time -v), for one build or two side by side with the ratio of each figure:
#   bench/bench-limits.sh [BEFORE-CLI] AFTER-CLI
#     --entropy on a 65,535-section image (overlapping sections, one shared range) and -j 8
#     over 8 copies of the second; --deep=file with a synthetic 1.5 MB PEiD database (bench/make-peid-db.py,
#     imported with --deep-output) and with the shipped SignsDeep.txt, on Wine's wordpad.exe
#     and mshtml.dll. SIGNS_DEEP=PATH names the shipped file (default: beside AFTER-CLI's
#     build, build/release/signatures/SignsDeep.txt).
# Runs each measurement RUNS times (default 3) and keeps the fastest.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
clis=("$@")
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wine=""
for folder in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/x86_64-windows; do
    if [ -f "$folder/mshtml.dll" ]; then wine=$folder; break; fi
done
[ -n "$wine" ] || { echo "Wine's mshtml.dll not found (apt-get install wine32 or wine64)" >&2; exit 1; }
signs_deep=${SIGNS_DEEP:-build/release/signatures/SignsDeep.txt}
[ -f "$signs_deep" ] || { echo "no SignsDeep.txt at $signs_deep (SIGNS_DEEP=PATH)" >&2; exit 1; }

python3 bench/make-hostile-pe.py "$work/overlapping.exe" --layout overlapping
python3 bench/make-hostile-pe.py "$work/same.exe" --layout same
mkdir "$work/copies"
for i in 1 2 3 4 5 6 7 8; do cp "$work/same.exe" "$work/copies/$i.exe"; done
python3 bench/make-peid-db.py "$work/db.txt"
"${clis[-1]}" --import-peid "$work/db.txt" --output "$work/ep.txt" --deep-output "$work/deep.txt" 2>/dev/null
printf '' >"$work/empty.txt"

# Seconds and peak KB of the fastest of $runs runs.
measure() {
    local best_time="" best_kb=""
    for _ in $(seq "$runs"); do
        /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || true
        local t kb
        t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/time.txt")
        kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
        if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN {exit !(a < b)}'; then
            best_time=$t best_kb=$kb
        fi
    done
    echo "$best_time $best_kb"
}

cases=(
    "entropy, 65,535 overlapping sections|--json --entropy --signs $work/empty.txt $work/overlapping.exe"
    "entropy, 65,535 sections, one range|--json --entropy --signs $work/empty.txt $work/same.exe"
    "entropy, -j 8 over 8 copies, one range|--json --entropy -j 8 --signs $work/empty.txt $work/copies"
    "deep=file, synthetic db, wordpad.exe|--json --deep=file --deep-signs $work/deep.txt --signs $work/empty.txt $wine/wordpad.exe"
    "deep=file, synthetic db, mshtml.dll|--json --deep=file --deep-signs $work/deep.txt --signs $work/empty.txt $wine/mshtml.dll"
    "deep=file, SignsDeep.txt, mshtml.dll|--json --deep=file --deep-signs $signs_deep --signs $work/empty.txt $wine/mshtml.dll"
    "no deep scan, mshtml.dll|--json --signs $work/empty.txt $wine/mshtml.dll"
)
echo "synthetic database: $(wc -c <"$work/db.txt") bytes, $(grep -c '^\[' "$work/db.txt") entries, $(wc -l <"$work/deep.txt") deep lines; files from $wine"
if [ ${#clis[@]} -eq 2 ]; then
    printf '%-40s %10s %10s %10s %10s %8s %8s\n' case "before s" "after s" "before MB" "after MB" "time x" "mem x"
else
    printf '%-40s %10s %10s\n' case s MB
fi
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a arguments <<<"${entry#*|}"
    figures=()
    for cli in "${clis[@]}"; do figures+=("$(measure "$cli" "${arguments[@]}")"); done
    if [ ${#clis[@]} -eq 2 ]; then
        read -r t0 k0 <<<"${figures[0]}"
        read -r t1 k1 <<<"${figures[1]}"
        awk -v n="$name" -v t0="$t0" -v t1="$t1" -v k0="$k0" -v k1="$k1" 'BEGIN {
            printf "%-40s %10.2f %10.2f %10.1f %10.1f %8.3f %8.3f\n", n, t0, t1, k0 / 1024, k1 / 1024,
                   (t0 > 0 ? t1 / t0 : 0), (k0 > 0 ? k1 / k0 : 0) }'
    else
        read -r t1 k1 <<<"${figures[0]}"
        awk -v n="$name" -v t1="$t1" -v k1="$k1" 'BEGIN { printf "%-40s %10.2f %10.1f\n", n, t1, k1 / 1024 }'
    fi
done
