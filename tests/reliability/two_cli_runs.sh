#!/usr/bin/env bash
# Two zelbrin-cli processes started at once on the same book: both end (0, or 1 for a chapter
# the other held: "file in use by another download"), and afterwards every chapter is
# byte-exact under its final name, with nothing else left in the book folder but the book's
# record.
# usage: two_cli_runs.sh <zelbrin-cli> <fake-service> <work folder>
set -uo pipefail
cli="$1" service="$2" work="$3"
dir="$work/two-cli-runs-$$"
rm -rf "$dir"
mkdir -p "$dir"
chapters=4
{
    printf '{"books":[{"id":55,"name":"same","author":"a","narrator":"n",'
    printf '"knobs":{"rate":"1500000"},"chapters":['
    for k in $(seq 1 $chapters); do
        [ "$k" -gt 1 ] && printf ','
        printf '{"resId":%d,"name":"c%d","size":1500000}' "$k" "$k"
    done
    printf ']}]}\n'
} > "$dir/books.json"

"$service" --port 0 --data "$dir/books.json" > "$dir/service.out" &
service_pid=$!
for _ in $(seq 1 100); do grep -q '^listening on ' "$dir/service.out" && break; sleep 0.05; done
base="$(sed -n 's/^listening on //p' "$dir/service.out")"

"$cli" 55 -q --service-base "$base" -o "$dir/out" > "$dir/a.out" 2>&1 &
first=$!
"$cli" 55 -q --service-base "$base" -o "$dir/out" > "$dir/b.out" 2>&1 &
second=$!
wait "$first"
first_status=$?
wait "$second"
second_status=$?
echo "exit codes $first_status and $second_status"
cat "$dir/a.out" "$dir/b.out"

wrong=0
for k in $(seq 1 $chapters); do
    curl -s "$base/audio/55/$k.mp3" -o "$dir/expected.mp3"
    if cmp -s "$dir/expected.mp3" "$dir/out/same/c$k.mp3"; then
        echo "c$k.mp3: byte-exact"
    else
        echo "c$k.mp3: MISSING OR DIFFERENT"
        wrong=$((wrong + 1))
    fi
done
files="$(find "$dir/out/same" -type f ! -name zelbrin-book.json | wc -l)"
echo "$files files in the book folder"
kill "$service_pid"
wait "$service_pid" 2>/dev/null
[ -n "${KEEP:-}" ] || rm -rf "$dir"
[ "$first_status" -le 1 ] && [ "$second_status" -le 1 ] && [ "$wrong" -eq 0 ] &&
    [ "$files" -eq "$chapters" ]
