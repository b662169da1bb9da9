#!/bin/sh
# Names in Latin, Cyrillic and CJK letters, given on the command line and found in a folder,
# come out whole in quarnel-cli's JSON, natively and under Wine:
#   sh tools/build/check-cli-names.sh QUARNEL-CLI [RUNNER]
set -eu
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
runner=${2:-}
case "$runner" in */*) runner=$(cd "$(dirname "$runner")" && pwd)/$(basename "$runner") ;; esac
# Wine reads the command line in the Unix locale's character set.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir "Jörg"
names="café.dll Привет.dll 日本語.exe"
for name in $names; do cp "$cli" "Jörg/$name"; done
: > Signs.txt
# The i686 runner (qemu-user) cannot run 32-bit Wine with two worker threads: one thread there.
threads=
[ -n "$runner" ] && threads="-j 1"
out=$($runner "$cli" --signs Signs.txt --json $threads "Jörg" "Jörg/Привет.dll" | tr -d '\r')
printf '%s\n' "$out" | jq -r .file
[ "$(printf '%s\n' "$out" | jq -s length)" -eq 4 ] || { echo "check-cli-names: expected 4 records"; exit 1; }
for name in $names; do
    printf '%s\n' "$out" | jq -r .file | grep -q "^Jörg[/\\\\]$name\$" || { echo "check-cli-names: $name lost"; exit 1; }
done
printf '%s\n' "$out" | jq -e 'select(.outcome == "error")' >/dev/null && { echo "check-cli-names: a file was not read"; exit 1; }
echo "check-cli-names: every name whole"
