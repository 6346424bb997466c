// What zelbrin-cli shows, in-process: the progress line within the terminal's width, the
// summary as a whole.
#include "cli/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelbrin::cli {
namespace {

// The pieces a terminal shows on one row: the text between line ends and carriage returns.
std::vector<Text> drawnRows(const Text& written) {
    std::vector<Text> rows(1);
    for (char c : written) {
        if (c == '\r' || c == '\n') {
            rows.emplace_back();
        } else {
            rows.back() += c;
        }
    }
    return rows;
}

// Columns on screen of a code page 936 text: two for a two-byte character, one for the rest.
std::size_t screenColumns(const Text& text) { return text.size(); }

// What a run without options shows on `out`: a redrawn line on a terminal, lines elsewhere.
std::unique_ptr<Display> defaultDisplay(TextOutput& out, TextOutput& err) {
    CliOptions options;
    return makeDisplay(options, out, err);
}

TEST(CliDisplay, ProgressLineFitsTheTerminal) {
    const Text longName = "第一百二十三章 一个很长很长的章节名字，用来看它在窄的终端里怎样被截短";
    static const struct {
        int columns;
        Text name;
        bool wholeName;  // the name fits beside the rest and must be shown whole
    } cases[] = {
        {80, "第二章", true},       {80, longName, false},
        {120, "第三章 画皮", true}, {120, "Chapter three: a long English name", true},
        {120, longName, false},  // cut: the time left goes first
        {200, longName, true},      {60, longName, false},
        {40, longName, false},      {12, longName, false},
        {0, longName, false},  // not known: a terminal of 80 columns is assumed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " " + c.name);
        TextOutput out(true, c.columns);
        TextOutput err;
        const auto display = defaultDisplay(out, err);
        ChapterJob job{3, "3", c.name, "x"};
        RunTotals totals;
        totals.requested = 120;
        totals.complete = 2;
        totals.bytes = 5 * 1048576;
        totals.seconds = 20;
        display->chapterStarted(job, totals);
        display->chapterProgress(job, 1234567, 2500000, totals);
        display->chapterDone(job, 2500000, false, totals);

        const std::size_t limit = (c.columns > 0 ? c.columns : 80) - 1;
        const auto rows = drawnRows(out.text());
        bool barShown = false;
        for (const Text& row : rows) {
            if (!row.starts_with("[")) continue;
            barShown = true;
            EXPECT_LE(screenColumns(row), limit) << row;
            EXPECT_EQ(row.find(c.name) != Text::npos, c.wholeName) << row;
        }
        EXPECT_TRUE(barShown) << out.text();
        // Whatever was drawn is blanked before the chapter's line, which stays whole.
        EXPECT_NE(out.text().find("\n"), Text::npos);
        EXPECT_TRUE(out.text().ends_with("done [3] " + c.name + " (2.4 MB)\n")) << out.text();
    }
}

TEST(CliDisplay, ProgressLineTellsTheChaptersTimeLeftAndRateInKilobytes) {
    TextOutput out(true, 200);
    TextOutput err;
    const auto display = defaultDisplay(out, err);
    ChapterJob job{2, "2", "第二章", "x"};
    RunTotals totals;
    totals.requested = 3;
    totals.complete = 1;
    totals.bytes = 1000 * 1024;  // in 5 s: 200 KB/s
    totals.seconds = 5;
    display->chapterProgress(job, 200 * 1024, 1200 * 1024, totals);
    // 1000 KB of the chapter left at 200 KB/s; the book: that and one more chapter of the mean
    // size (1000 KB over the chapter fetched and this one: 500 KB).
    EXPECT_NE(out.text().find(" 200.0 KB/s ETA 0:05 | book ETA 0:08"), Text::npos) << out.text();
}

TEST(CliDisplay, SummaryAsAWhole) {
    ChapterJob stoppedChapter{2, "2", "慢章", "x"};
    RunTotals totals;
    totals.requested = 3;
    totals.complete = 1;
    totals.bytes = 80 * 1024;
    totals.seconds = 75;
    static const struct {
        bool stopped;
        bool interrupted;
        bool serviceGone;
        Text text;
    } cases[] = {
        {true, true, false,
         "stopped during [2] 慢章 (the next run resumes it)\n"
         "1 of 3 chapters complete, 80.0 KB downloaded in 1:15, in books\n"
         "run the same command again to finish the book\n"},
        {true, false, false,
         "stopped\n"
         "1 of 3 chapters complete, 80.0 KB downloaded in 1:15, in books\n"
         "run the same command again to finish the book\n"},
        {false, false, true,
         "1 of 3 chapters complete, 80.0 KB downloaded in 1:15, in books\n"
         "1 failed:\n"
         "  [2] 慢章: no answer (3 tries)\n"
         "the service stopped answering, so the chapters after [2] were not tried\n"
         "run the same command again to finish the book\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RunTotals run = totals;
        run.serviceGone = c.serviceGone;
        if (c.serviceGone) run.failures.push_back({stoppedChapter, "no answer", 3});
        TextOutput out;
        TextOutput err;
        CliOptions options;
        options.quiet = true;
        makeDisplay(options, out, err)
            ->summary(run, "books", c.stopped, c.interrupted ? &stoppedChapter : nullptr);
        EXPECT_EQ(out.text(), c.text);
    }
}

// A chapter's line says what was done to it and where it is when that is not the plain name.
TEST(CliDisplay, ChapterLinesTellTheTagAndAnotherFileName) {
    TextOutput out;
    TextOutput err;
    const auto display = defaultDisplay(out, err);  // not a terminal: a line per event
    ChapterJob job{2, "2", "画皮", "书\\画皮.mp3"};
    RunTotals totals;
    totals.requested = 2;
    totals.alreadyComplete = 1;
    display->chapterTagged(job, true);
    display->chapterKeptAs(job, "书\\画皮(1).mp3");
    display->chapterDone(job, 2048, true, totals);
    display->chapterTagged(job, false);
    display->chapterDone(job, 2048, true, totals);
    display->chapterDone(job, 2048, false, totals);
    EXPECT_EQ(out.text(),
              "1/2 already complete [2] 画皮 (2.0 KB, tagged) as 画皮(1).mp3\n"
              "1/2 already complete [2] 画皮 (2.0 KB, tag already in place)\n"
              "1/2 done [2] 画皮 (2.0 KB)\n");
}

TEST(CliDisplay, RatesAndSizes) {
    static const struct {
        double bytesPerSecond;
        const char* text;
    } cases[] = {{200 * 1024, "200.0 KB/s"}, {1.5 * 1048576, "1.5 MB/s"}, {300, "300 B/s"}};
    for (const auto& c : cases) EXPECT_EQ(rateText(c.bytesPerSecond), c.text);
}

}  // namespace
}  // namespace zelbrin::cli
