#!/usr/bin/python3
"""zelbrin-cli --tags through the real program, its tags read back by readers this project did
not write (mutagen and ffprobe), on MP3 audio made here with ffmpeg.

usage: cli_tags_test.py --cli PROGRAM --fake-service PROGRAM --work FOLDER [--wine WINE_RUN]

The book has four chapters; the run asks for 2..4, so track numbers are book positions. Chapter 2
arrives with an ID3v2.3 tag of its own and chapter 3 with an ID3v2.4 one; both must be replaced,
never stacked, and the audio after the new tag must be the served file's audio byte for byte.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

from mutagen.id3 import ID3, Encoding
from mutagen.mp3 import MP3

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import Service, check, failures  # noqa: E402 (needs the path above)

BOOK_ID = 81001
BOOK = {"name": "三国演义", "author": "罗贯中", "narrator": "袁阔成"}
# (resource id, listed name, the file the service serves, the file name the program saves under)
CHAPTERS = [
    (8100101, "第一回 宴桃园豪杰三结义", "plain-1.mp3", "第一回 宴桃园豪杰三结义.mp3"),
    (8100102, "第二回 张翼德怒鞭督邮", "own-v23.mp3", "第二回 张翼德怒鞭督邮.mp3"),
    (8100103, "第三回：议温明/董卓叱丁原?", "own-v24.mp3", "第三回：议温明_董卓叱丁原_.mp3"),
    (8100104, "第四回 废汉帝陈留践位", "plain-4.mp3", "第四回 废汉帝陈留践位.mp3"),
]
FIRST, LAST = 2, 4
TEXT_FRAMES = {"TIT2", "TALB", "TPE1", "TCOM"}


def make_audio(folder):
    """Two seconds of a tone per chapter; the second and third come with tags of their own."""
    tagged = {
        "own-v23.mp3": ["-id3v2_version", "3"],
        "own-v24.mp3": ["-id3v2_version", "4"],
    }
    for index, (_, _, served, _) in enumerate(CHAPTERS):
        own = tagged.get(served)
        metadata = (own + ["-metadata", "title=原来的标题", "-metadata", "artist=别人",
                           "-metadata", "comment=不该留下"]) if own else ["-id3v2_version", "0"]
        subprocess.run(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
             "-i", "sine=frequency=%d:duration=2" % (330 + 110 * index),
             "-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0"] + metadata +
            [os.path.join(folder, served)], check=True)


def leading_tag_length(data):
    if len(data) < 10 or data[:3] != b"ID3":
        return 0
    size = 0
    for byte in data[6:10]:
        size = (size << 7) | byte
    footer = data[3] >= 4 and data[5] & 0x10
    return (20 if footer else 10) + size


def served_audio(folder, served):
    with open(os.path.join(folder, served), "rb") as file:
        data = file.read()
    return data, data[leading_tag_length(data):]


def run_cli(args, service, output, tags):
    command = [args.cli, str(BOOK_ID), "--service-base", service.base, "-o",
               ("Z:" + output) if args.wine else output, "--from", str(FIRST), "--to", str(LAST),
               "--json"] + (["--tags"] if tags else [])
    if args.wine:
        command = [args.wine] + command
    result = subprocess.run(command, capture_output=True, timeout=300)
    check(result.returncode == 0, "zelbrin-cli %s exited %d: %s" %
          (" ".join(command[-2:]), result.returncode, result.stderr[-2000:]))
    summaries = [json.loads(line) for line in result.stdout.decode("utf-8", "replace").splitlines()
                 if line.startswith("{") and '"summary"' in line]
    check(len(summaries) == 1, "no summary line from zelbrin-cli: %r" % result.stdout[-2000:])
    return summaries[-1] if summaries else {}


def check_nothing_fetched(summary, requests_before, service, what, asked_per_chapter):
    """Every chapter is found complete and no body is fetched again: the book record vouches
    for a chapter as it was recorded (no request), and a chapter it cannot vouch for is asked
    once, an answer that tells its size and ends there."""
    count = LAST - FIRST + 1
    check(summary.get("alreadyComplete") == count and summary.get("bytes") == 0,
          "%s: not every chapter was found complete: %r" % (what, summary))
    check(service.audio_requests() == requests_before + count * asked_per_chapter,
          "%s: %d audio requests, not %d a chapter" %
          (what, service.audio_requests() - requests_before, asked_per_chapter))


def book_folder(output):
    return os.path.join(output, BOOK["name"])


def snapshot(folder):
    """Every file of the folder with its bytes' digest and modification time."""
    return {name: (hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest(),
                   os.stat(os.path.join(folder, name)).st_mtime_ns)
            for name in sorted(os.listdir(folder))}


def check_ffprobe(path, number, name):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", path],
                           capture_output=True, text=True)
    if not check(probe.returncode == 0, "ffprobe cannot read %s: %s" % (path, probe.stderr)):
        return
    tags = json.loads(probe.stdout)["format"].get("tags", {})
    expected = {"title": name, "album": BOOK["name"], "artist": BOOK["author"],
                "composer": BOOK["narrator"], "track": "%d/%d" % (number, len(CHAPTERS)),
                "genre": "Audiobook"}
    for key, value in expected.items():
        check(tags.get(key) == value, "ffprobe %s of chapter %d: %r, not %r" %
              (key, number, tags.get(key), value))
    check("comment" not in tags, "chapter %d kept the served tag's comment" % number)


def check_mutagen(path, number, name):
    tag = ID3(path, load_v1=False)
    check(tag.version == (2, 3, 0), "chapter %d has ID3v2 version %r" % (number, tag.version))
    expected = {"TIT2": name, "TALB": BOOK["name"], "TPE1": BOOK["author"],
                "TCOM": BOOK["narrator"], "TRCK": "%d/%d" % (number, len(CHAPTERS)),
                "TCON": "Audiobook"}
    for frame_id, value in expected.items():
        frame = tag.get(frame_id)
        if not check(frame is not None, "chapter %d has no %s" % (number, frame_id)):
            continue
        check(frame.text == [value], "mutagen %s of chapter %d: %r, not %r" %
              (frame_id, number, frame.text, value))
        if frame_id in TEXT_FRAMES:
            check(frame.encoding == Encoding.UTF16,
                  "chapter %d's %s is not UTF-16 with a BOM: %r"
                  % (number, frame_id, frame.encoding))
    check("COMM" not in " ".join(tag.keys()), "chapter %d kept the served tag's comment" % number)
    audio = MP3(path)
    check(1.5 < audio.info.length < 2.5, "chapter %d does not play as 2 s of audio: %.2f s" %
          (number, audio.info.length))


def check_tagged_book(folder, audio_folder):
    for number in range(FIRST, LAST + 1):
        _, name, served, saved = CHAPTERS[number - 1]
        path = os.path.join(folder, saved)
        if not check(os.path.exists(path), "chapter %d was not saved as %s" % (number, saved)):
            continue
        with open(path, "rb") as file:
            data = file.read()
        _, audio = served_audio(audio_folder, served)
        length = leading_tag_length(data)
        check(length > 0, "chapter %d has no ID3v2 tag at its start" % number)
        check(data[length:] == audio,
              "chapter %d: the bytes after the tag are not the served audio" % number)
        check(data[length:length + 3] != b"ID3", "chapter %d has a second tag stacked" % number)
        check(data[-128:-125] != b"TAG", "chapter %d ends in an ID3v1 tag" % number)
        check_mutagen(path, number, name)
        check_ffprobe(path, number, name)
    leftovers = [name for name in os.listdir(folder)
                 if not name.endswith(".mp3") and name != "zelbrin-book.json"]
    check(not leftovers, "files besides the chapters: %r" % leftovers)


def check_untagged_book(folder, audio_folder):
    for number in range(FIRST, LAST + 1):
        _, _, served, saved = CHAPTERS[number - 1]
        data, _ = served_audio(audio_folder, served)
        with open(os.path.join(folder, saved), "rb") as file:
            check(file.read() == data, "without --tags chapter %d is not the served file" % number)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine")
    args = parser.parse_args()

    work = os.path.abspath(os.path.join(args.work, "run-%d" % os.getpid()))
    shutil.rmtree(work, ignore_errors=True)
    audio_folder = os.path.join(work, "audio")
    os.makedirs(audio_folder)
    make_audio(audio_folder)
    books = os.path.join(work, "books.json")
    with open(books, "w", encoding="utf-8") as file:
        json.dump({"books": [dict(BOOK, id=BOOK_ID, chapters=[
            {"resId": res_id, "name": name, "file": os.path.join("audio", served)}
            for res_id, name, served, _ in CHAPTERS])]}, file, ensure_ascii=False)

    service = Service(args.fake_service, books, os.path.join(work, "requests.log"))
    try:
        tagged_output = os.path.join(work, "tagged")
        run_cli(args, service, tagged_output, tags=True)
        check_tagged_book(book_folder(tagged_output), audio_folder)

        # The same command again: every chapter is found complete and nothing is rewritten.
        before, requests = snapshot(book_folder(tagged_output)), service.audio_requests()
        time.sleep(0.05)  # a rewrite within the clock's resolution would keep its time
        summary = run_cli(args, service, tagged_output, tags=True)
        check_nothing_fetched(summary, requests, service, "the second run with --tags", 0)
        check(snapshot(book_folder(tagged_output)) == before,
              "the second run with --tags changed a file")

        # Without --tags the files are the service's bytes; a later --tags run fetches nothing
        # and tags the complete files where they are.
        plain_output = os.path.join(work, "plain")
        run_cli(args, service, plain_output, tags=False)
        check_untagged_book(book_folder(plain_output), audio_folder)
        requests = service.audio_requests()
        summary = run_cli(args, service, plain_output, tags=True)
        check_nothing_fetched(summary, requests, service, "--tags over untagged chapters", 1)
        check_tagged_book(book_folder(plain_output), audio_folder)
        check(snapshot(book_folder(plain_output)).keys() == snapshot(
            book_folder(tagged_output)).keys(), "the two books hold different files")
    finally:
        service.stop()

    if failures:
        print("%d failures" % len(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("all tag checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
