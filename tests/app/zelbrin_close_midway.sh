#!/usr/bin/env bash
# Closing the window while a chapter downloads: the program ends with exit code 0, the clean-up
# stops the engine, and nothing incomplete is left under a chapter's name (a chapter the engine
# finishes while it is being stopped is complete, and may stay).
# usage: zelbrin_close_midway.sh <wine-run> <zelbrin-test.exe> <zelbrin-drive.exe> <port>
#            <books.json as a Windows path> <book id> <rows> <work folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/out_of_process.sh"
read_common_arguments "$@"
work="$8"
books_file="${books#Z:}"
require_display

folder="$work/close-$$"
[ -n "${KEEP:-}" ] || rm -rf "$folder"
mkdir -p "$folder"
cp "$program" "$folder/zelbrin.exe"

start_program "$folder/zelbrin.exe"
# The driver presses Esc itself once the first chapter is under way.
"$wine_run" "$drive" close-midway "$port" "$books" "$id" "$rows"
drive_status=$?
await_program_exit

# Every chapter file left must have its chapter's full size, and the book must not be complete.
finals=0
wrong=0
while IFS= read -r -d '' file; do
    name="$(basename "$file" .mp3)"
    name="${name%(*)}"
    expected="$(jq --arg id "$id" --arg name "$name" \
        '[.books[] | select((.id|tostring) == $id) | .chapters[] | select(.name == $name) | .size] | first' \
        "$books_file")"
    actual="$(stat -c %s "$file")"
    echo "$name: $actual bytes (the chapter has $expected)"
    finals=$((finals + 1))
    [ "$actual" = "$expected" ] || wrong=$((wrong + 1))
done < <(find "$folder" -name '*.mp3' -print0)
[ -n "${KEEP:-}" ] || rm -rf "$folder"
[ "$drive_status" -eq 0 ] && [ "$program_status" -eq 0 ] && [ "$wrong" -eq 0 ] && [ "$finals" -lt "$rows" ]
