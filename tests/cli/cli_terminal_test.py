#!/usr/bin/python3
"""zelbrin-cli as a person meets it: in a terminal of a given width (a pseudo-terminal), with a
service that goes away in the middle of a book, with a stray file under a chapter's name, and
with its output piped into a reader that closes early.

usage: cli_terminal_test.py --cli PROGRAM --fake-service PROGRAM --work FOLDER [--wine WINE_RUN]

The service is the project's fake-service (the native program, for both builds). Its chapters
are slowed down with its "rate" knob where a chapter must still be under way when something
happens; every check waits for what the program says or does, never for a time.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import termios
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import Service, check, failures  # noqa: E402 (needs the path above)

WIDTH_BOOK, GONE_BOOK, STRAY_BOOK, PIPE_BOOK = 28001, 28002, 28003, 28004
LONG_CJK = "第一章 一个很长很长的章节名字，看它宽度"
ENGLISH = "Chapter two: the name of a chapter in English"
BOOKS = {"books": [
    # Each chapter takes about two seconds: many redraws of the progress line.
    {"id": WIDTH_BOOK, "name": "宽度之书", "knobs": {"rate": "300000"}, "chapters": [
        {"resId": 1, "name": LONG_CJK, "size": 600000},
        {"resId": 2, "name": ENGLISH, "size": 600000},
        {"resId": 3, "name": "第三章 画皮", "size": 600000}]},
    # The second chapter takes 12 s over one connection: the service is stopped while it is
    # under way. The rerun's ten connections take a tenth of that.
    {"id": GONE_BOOK, "name": "消失之书", "chapters": [
        {"resId": 1, "name": "第一章", "size": 20000},
        {"resId": 2, "name": "第二章", "size": 600000, "knobs": {"rate": "50000"}},
        {"resId": 3, "name": "第三章", "size": 20000},
        {"resId": 4, "name": "第四章", "size": 20000}]},
    {"id": STRAY_BOOK, "name": "陌生文件", "chapters": [
        {"resId": 1, "name": "第一章", "size": 30000},
        {"resId": 2, "name": "第二章", "size": 40000}]},
    {"id": PIPE_BOOK, "name": "管道之书", "chapters": [
        {"resId": 1, "name": "长章", "size": 1000000, "knobs": {"rate": "100000"}}]},
]}


class Cli:
    def __init__(self, args, work):
        self.args = args
        self.work = work

    def folder(self, output):
        return ("Z:" + output) if self.args.wine else output

    def command(self, book, service, output, *options):
        command = [self.args.cli, str(book), "--service-base", service.base, "-o",
                   self.folder(output)] + list(options)
        return ([self.args.wine] + command) if self.args.wine else command

    def run(self, *arguments, **kwargs):
        return subprocess.run(self.command(*arguments), capture_output=True, timeout=300,
                              **kwargs)


def screen_columns(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


# Escape sequences a console may add (Wine's hides and shows the cursor around each write).
ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


def in_terminal(command, columns):
    """Everything `command` writes to a pseudo-terminal `columns` wide, and its exit status."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                               close_fds=True, start_new_session=True)
    os.close(slave)
    written = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed its end
            break
        if not chunk:
            break
        written += chunk
    os.close(master)
    return written.decode("utf-8", "replace"), process.wait(timeout=60)


def check_width(cli, service, work):
    """1. Every row the program draws fits the terminal, so nothing wraps and every redraw
    replaces the row before; at 120 columns the names are shown whole."""
    for columns in (80, 120):
        output = os.path.join(work, "width-%d" % columns)
        text, status = in_terminal(cli.command(WIDTH_BOOK, service, output, "-c", "1"), columns)
        what = "%d columns" % columns
        check(status == 0, "%s: exit %d: %s" % (what, status, text[-2000:]))
        rows = re.split(r"[\r\n]", ESCAPE.sub("", text))
        bars = [row for row in rows if row.startswith("[")]
        check(len(bars) >= 3, "%s: no progress line drawn: %r" % (what, text[-2000:]))
        for row in bars:
            check(screen_columns(row.rstrip(" ")) < columns,
                  "%s: a progress row of %d columns: %r" % (what, screen_columns(row), row))
        done = [row for row in rows if " done [" in row]
        check(len(done) == 3, "%s: not one line per chapter: %r" % (what, done))
        if columns == 120:
            for name in (LONG_CJK, ENGLISH, "第三章 画皮"):
                check(any(name in row for row in bars),
                      "%s: the name %r is never shown whole: %r" % (what, name, bars[-3:]))


def check_service_gone(cli, args, books, work):
    """2. The service goes away during chapter 2: the program says so, tries no other chapter
    and tells how to finish; a rerun against the service back again completes the book."""
    service = Service(args.fake_service, books)
    output = os.path.join(work, "gone")
    process = subprocess.Popen(cli.command(GONE_BOOK, service, output, "-c", "1"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = b""
    for line in process.stdout:
        seen += line
        if b"done [1]" in line:
            break
    service.stop()
    out, err = process.communicate(timeout=120)
    out = (seen + out).decode("utf-8", "replace")
    err = err.decode("utf-8", "replace")
    check(process.returncode == 4, "service gone: exit %d, not 4: %s %s" %
          (process.returncode, out, err))
    check("did not answer the audio-address lookup: connection refused" in out + err,
          "service gone: the cause is not told: %s %s" % (out, err))
    check("gave no audio address" not in out + err,
          "service gone: blamed on the chapter: %s %s" % (out, err))
    check("[3]" not in out + err and "[4]" not in out + err,
          "service gone: later chapters were tried: %s %s" % (out, err))
    check("run the same command again to finish the book" in out,
          "service gone: no word on how to finish: %s" % out)

    again = Service(args.fake_service, books)
    try:
        rerun = cli.run(GONE_BOOK, again, output)
        check(rerun.returncode == 0 and b"4 of 4 chapters complete (1 already complete)" in
              rerun.stdout, "service gone: the rerun did not finish the book: %r %r" %
              (rerun.stdout[-1000:], rerun.stderr[-1000:]))
    finally:
        again.stop()


def check_stray_file(cli, service, work):
    """3. A file that is not the chapter's holds its name: the chapter is saved beside it once,
    the line and the playlist name that file, and the next run finds it complete."""
    output = os.path.join(work, "stray")
    folder = os.path.join(output, "陌生文件")
    os.makedirs(folder)
    with open(os.path.join(folder, "第一章.mp3"), "wb") as file:
        file.write(b"someone else's file")
    for run, verb in ((1, "done"), (2, "already complete")):
        result = cli.run(STRAY_BOOK, service, output, "--playlist")
        out = result.stdout.decode("utf-8", "replace")
        check(result.returncode == 0, "stray, run %d: exit %d: %s" %
              (run, result.returncode, result.stderr[-1000:]))
        check(re.search(r"%s \[1\] 第一章 \([^)]*\) as 第一章\(1\)\.mp3\n" % verb, out),
              "stray, run %d: the line does not name the file: %s" % (run, out))
        check(re.search(r"%s \[2\] 第二章 \([^)]*\)\n" % verb, out),
              "stray, run %d: chapter 2's line: %s" % (run, out))
    check(sorted(os.listdir(folder)) ==
          sorted(["第一章.mp3", "第一章(1).mp3", "第二章.mp3", "陌生文件.m3u8",
                  "zelbrin-book.json"]),
          "stray: the folder holds %r" % sorted(os.listdir(folder)))
    with open(os.path.join(folder, "第一章.mp3"), "rb") as file:
        check(file.read() == b"someone else's file", "stray: the stray file was changed")
    check(os.path.getsize(os.path.join(folder, "第一章(1).mp3")) == 30000,
          "stray: the chapter's copy is not whole")
    # The last run asks for chapter 2 alone; the playlist still names chapter 1's own file.
    for options in ((), ("--from", "2")):
        result = cli.run(STRAY_BOOK, service, output, "--playlist", *options)
        with open(os.path.join(folder, "陌生文件.m3u8"), encoding="utf-8") as file:
            check(file.read() == "#EXTM3U\n#EXTINF:-1,第一章\n第一章(1).mp3\n"
                                 "#EXTINF:-1,第二章\n第二章.mp3\n",
                  "stray %r: the playlist does not name the chapter's file" % (options,))


def check_closed_pipe(cli, service, work):
    """4. `--json | head -1`: the reader goes away during the chapter. The program stops as on
    Ctrl-C, keeping the partial file and its journal, and the rerun fetches only the rest."""
    output = os.path.join(work, "pipe")
    process = subprocess.Popen(cli.command(PIPE_BOOK, service, output, "--json", "-c", "1"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = json.loads(process.stdout.readline())
    process.stdout.close()  # as head does after its line
    process.wait(timeout=120)
    process.stderr.close()
    check(first.get("event") == "started", "pipe: the first line is %r" % first)
    check(process.returncode == 130, "pipe: exit %d, not 130 as on Ctrl-C" % process.returncode)
    folder = os.path.join(output, "管道之书")
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    check(files == ["zelbrin-book.json", "长章.mp3.part", "长章.mp3.resume"],
          "pipe: not the partial file and its journal: %r" % files)

    rerun = cli.run(PIPE_BOOK, service, output, "--json")
    summary = json.loads(rerun.stdout.splitlines()[-1]) if rerun.stdout else {}
    check(rerun.returncode == 0 and summary.get("complete") == 1,
          "pipe: the rerun did not complete: %r" % rerun.stdout[-1000:])
    check(0 < summary.get("bytes", 0) < 1000000,
          "pipe: the rerun did not resume (it fetched %r bytes)" % summary.get("bytes"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--only", help="width, gone, stray or pipe")
    args = parser.parse_args()

    work = os.path.abspath(os.path.join(args.work, "run-%d" % os.getpid()))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    books = os.path.join(work, "books.json")
    with open(books, "w", encoding="utf-8") as file:
        json.dump(BOOKS, file, ensure_ascii=False)

    cli = Cli(args, work)
    service = Service(args.fake_service, books)
    try:
        if args.only in (None, "width"):
            check_width(cli, service, work)
        if args.only in (None, "stray"):
            check_stray_file(cli, service, work)
        if args.only in (None, "pipe"):
            check_closed_pipe(cli, service, work)
        if args.only in (None, "gone"):
            check_service_gone(cli, args, books, work)
    finally:
        service.stop()

    if failures:
        print("%d failures" % len(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("all terminal checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
