#!/usr/bin/env bash
# Esc while the first chapter is about half-way, then the program started again: it finishes the
# book, the first chapter from where it stopped (at most ~60 % of it served again), every file
# byte-exact and nothing else left in the book folder.
# usage: zelbrin_resume_after_esc.sh <wine-run> <zelbrin-test.exe> <zelbrin-drive.exe> <port>
#            <books.json as a Windows path> <book id> <rows> <work folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/out_of_process.sh"
read_common_arguments "$@"
work="$8"
require_display

folder="$work/resume-$$"
[ -n "${KEEP:-}" ] || rm -rf "$folder"
mkdir -p "$folder"
cp "$program" "$folder/zelbrin.exe"
windows_folder="Z:${folder//\//\\}"

start_program "$folder/zelbrin.exe"
"$wine_run" "$drive" esc-then-resume "$port" "$books" "$id" "$rows" \
    "$windows_folder\\zelbrin.exe" "$windows_folder"
drive_status=$?
wait "$program_pid"
status=$?
echo "first run's exit code $status, driver's $drive_status"
[ -n "${KEEP:-}" ] || rm -rf "$folder"
[ "$drive_status" -eq 0 ] && [ "$status" -eq 0 ]
