"""What the out-of-process test scripts share: checks that record their failures and go on (so
one run reports every broken promise), and the project's fake-service as a child process.

A script in tests/<area>/ imports it after putting this folder on its path (see
tests/cli/cli_terminal_test.py)."""
import subprocess

failures = []


def check(condition, message):
    """Records MESSAGE as a failure unless CONDITION holds; returns CONDITION."""
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


class Service:
    """fake-service on a free loopback port serving the books file BOOKS; with LOG, its request
    log goes there."""

    def __init__(self, program, books, log=None):
        command = [program, "--port", "0", "--data", books]
        if log is not None:
            command += ["--log", log]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        # Its first line ends with the base address it serves on.
        self.base = self.process.stdout.readline().split()[-1]
        self.log = log

    def audio_requests(self):
        """How many audio requests the log holds so far."""
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return sum(1 for line in log if " /audio/" in line)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
