// The book record's text, and a batch read from standard input, in-process.
#include "cli/book_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>

#include "cli/run.h"
#include "fake_service.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

// Two chapters that differ in every way the format has to carry: the first has quotes and a
// backslash in its name, an etag and a file 1094 bytes larger than its audio (4405113 − 4404019);
// the second has no name, no etag, no tag and a file size equal to its size. `playlist` is left at
// its default, which the read-back test expects to be false.
BookRecord sampleRecord() {
    BookRecord record;
    record.serviceBase = "https://service.example";
    record.bookId = 30025;
    record.bookName = "凡人修仙传";
    record.tags = true;
    record.numbered = true;
    RecordedChapter first;
    first.number = 1;
    first.resId = "70001";
    first.name = "第一集 \"开篇\"\\";  // quotes and a backslash survive JSON
    first.file = "001 第一集 _开篇__.mp3";
    first.size = 4404019;
    first.fileSize = 4405113;
    first.etag = "\"5f1c-e1\"";
    first.lastModified = "Tue, 01 Dec 2026 08:00:00 GMT";
    first.tagged = true;
    // Copied from the first, so `size` and `lastModified` carry over and only the fields set below
    // differ.
    RecordedChapter second = first;
    second.number = 2;
    second.resId = "70002";
    second.name = "";  // a chapter listed without a name
    second.file = "002 未命名.mp3";
    second.fileSize = second.size;
    second.etag = "";
    second.tagged = false;
    record.chapters = {first, second};
    return record;
}

// Compares every member field by field, so a field the reader drops or alters fails the round
// trip.
bool same(const RecordedChapter& a, const RecordedChapter& b) {
    return a.number == b.number && a.resId == b.resId && a.name == b.name && a.file == b.file &&
           a.size == b.size && a.fileSize == b.fileSize && a.etag == b.etag &&
           a.lastModified == b.lastModified && a.tagged == b.tagged;
}

TEST(BookRecord, ReadsBackWhatItWrites) {
    const BookRecord record = sampleRecord();
    const Text text = recordText(record);
    // UTF-8 on disk, a line per member, so a person can read it.
    EXPECT_NE(text.find(gbkToUtf8("凡人修仙传")), Text::npos) << text;
    // Two chapters with nine members each, plus the book's own members, make well over twenty
    // lines.
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 20);
    const LoadedRecord loaded = readRecordText(text);
    ASSERT_EQ(loaded.state, RecordState::read) << loaded.problem;
    const BookRecord& back = loaded.record;
    EXPECT_EQ(back.serviceBase, record.serviceBase);
    EXPECT_EQ(back.bookId, record.bookId);
    EXPECT_EQ(back.bookName, record.bookName);
    EXPECT_TRUE(back.tags && back.numbered && !back.playlist);
    ASSERT_EQ(back.chapters.size(), 2u);
    EXPECT_TRUE(same(back.chapters[0], record.chapters[0]));
    EXPECT_TRUE(same(back.chapters[1], record.chapters[1]));
}

// Each case edits a good record in one place, so a rejection comes from that edit alone.
TEST(BookRecord, AnythingElseIsDamaged) {
    const Text good = recordText(sampleRecord());
    static const struct {
        const char* what;
        const char* from;  // replaced in a good record; "": the whole text
        const char* to;
    } cases[] = {
        {"empty", "", ""},
        {"an array", "", "[1,2]"},
        {"cut short", "\"chapters\"", ""},
        {"another format", "zelbrin-book-record", "x"},
        {"version 2", "\"version\": 1", "\"version\": 2"},
        {"a file base", "https://", "file://"},
        {"a size as text", "4404019", "\"4404019\""},
        {"smaller on disk", "4405113", "100"},
        {"a path for a file", "002 ", "../"},
        {"no options", "\"options\"", "\"choices\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Text text = c.to;
        // An empty `from` means the whole text is replaced by `to`, as in "empty" and "an array".
        if (*c.from != '\0') {
            const std::size_t at = good.find(c.from);
            ASSERT_NE(at, Text::npos);
            text = good.substr(0, at) + c.to;
            // "cut short" ends there; the others keep the rest.
            if (*c.to != '\0') text += good.substr(at + std::strlen(c.from));
        }
        // For example, "smaller on disk" turns `fileSize` into 100, below the chapter's `size` of
        // 4404019, and the reader must refuse it.
        const LoadedRecord loaded = readRecordText(text);
        EXPECT_EQ(loaded.state, RecordState::damaged);
        EXPECT_FALSE(loaded.problem.empty());
    }
}

// "-a -" reads the books from standard input.
TEST(BookRecord, BatchFromStandardInput) {
    fake_service::Catalogue catalogue;
    fake_service::Book book;
    book.id = 41;
    book.name = "b";
    book.total = 1;
    book.chapters = {{1, "one", 10, {}}};
    catalogue.books.push_back(book);
    fake_service::FakeService service(std::move(catalogue));
    ASSERT_TRUE(service.start(0));

    // The summary below counts two books, so the "#" line and the blank line are not taken as
    // books.
    std::istringstream input("# two books, one unknown\n41\n\n42\n");
    // The old buffer is put back straight after `runCli`, before any check, so later tests read
    // the real standard input.
    auto* const saved = std::cin.rdbuf(input.rdbuf());
    TextOutput out;
    TextOutput err;
    // Never set, so the batch runs to its end.
    const std::atomic<bool> stop{false};
    const int status =
        runCli({"-a", "-", "--list", "--service-base", Text(service.baseUrl())}, out, err, stop);
    std::cin.rdbuf(saved);
    // Book 42 is not in the fake catalogue, so one book fails and the whole batch reports that
    // some failed.
    EXPECT_EQ(status, kExitSomeFailed) << err.text();
    EXPECT_NE(out.text().find("book 41 b: listed\n"), Text::npos) << out.text();
    EXPECT_NE(out.text().find("book 42: not found\n"), Text::npos) << out.text();
    EXPECT_NE(out.text().find("books: 2, 1 complete, 1 not complete"), Text::npos) << out.text();
}

}  // namespace
}  // namespace zelbrin::cli
