# shellcheck shell=bash
# Sourced by the out-of-process tests of the window: the test build of zelbrin.exe started under
# Wine beside zelbrin-drive, and its end awaited after Esc.
# Every such test takes these first arguments:
#   <wine-run> <zelbrin-test.exe> <zelbrin-drive.exe> <port> <books.json as a Windows path>
#   <book id> <rows>
# read_common_arguments sets wine_run, program, drive, port, books, id and rows from them; the
# test's own arguments follow as $8, $9, ...

read_common_arguments() {
    # shellcheck disable=SC2034 # read by the test that sources this file
    wine_run="$1" program="$2" drive="$3" port="$4" books="$5" id="$6" rows="$7"
}

require_display() {
    if [ -z "${DISPLAY:-}" ]; then
        echo "no display: run under xvfb-run"
        exit 1
    fi
}

# Processes fail() ends besides the program, e.g. a driver running in the background.
also_kill=()

fail() {
    echo "$1"
    kill "${program_pid:-}" "${also_kill[@]}" 2>/dev/null
    exit 1
}

# Starts <exe> (the test build of zelbrin.exe or a copy of it) under Wine; sets program_pid.
# Without a window manager (Xvfb) Wine draws the caption and frame itself only when asked to;
# the screenshots should show the caption.
start_program() {
    WINEDEBUG=-all "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ \
        /d N /f >/dev/null 2>&1
    "$wine_run" "$1" &
    program_pid=$!
}

# After Esc: the program must end within 20 s. Sets program_status to its exit code.
await_program_exit() {
    for _ in $(seq 1 100); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after Esc"
    wait "$program_pid"
    program_status=$?
    echo "exit code $program_status"
}
