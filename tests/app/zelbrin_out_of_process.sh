#!/usr/bin/env bash
# Starts the test build of zelbrin.exe under Wine, looks a book up through its window from a
# second program, saves a screenshot of the screen, presses Esc and expects exit code 0.
# Needs a display (scripts/test runs the Windows tests inside xvfb-run).
# usage: zelbrin_out_of_process.sh <wine-run> <zelbrin-test.exe> <zelbrin-drive.exe> <port>
#                                  <books.json as a Windows path> <book id> <rows> <screenshot>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/out_of_process.sh"
read_common_arguments "$@"
screenshot="$8"
require_display

start_program "$program"
"$wine_run" "$drive" lookup "$port" "$books" "$id" "$rows" || fail "lookup through the window failed"

sleep 1  # let the list repaint before the picture is taken
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot" || fail "screenshot failed"
echo "screenshot: $screenshot"

"$wine_run" "$drive" escape || fail "could not press Esc"
await_program_exit
[ "$program_status" -eq 0 ]
