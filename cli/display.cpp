#include "cli/display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "download/paths.h"
#include "text/charset.h"
#include "text/chrono.h"

namespace zelbrin::cli {
namespace {

using Clock = std::chrono::steady_clock;

Text format(const char* pattern, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// "0:07", "12:05", "1:02:03"; "--:--" when there is no telling.
Text durationText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    const long total = std::lround(seconds);
    const auto twoDigits = [](long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    Text text = total >= 3600 ? std::to_string(total / 3600) + ":" + twoDigits(total / 60 % 60)
                              : std::to_string(total / 60);
    text += ":" + twoDigits(total % 60);
    return text;
}

// In code page 936 a character is one byte or two, and a two-byte one (Chinese) takes two
// columns on screen: a text's size in bytes is its width, or more (a few symbols of the code page
// show one column wide), never less.
std::size_t columnsOf(const Text& text) { return text.size(); }

// `text` cut to at most `width` columns, never inside a two-byte character, ".." marking a cut.
Text cutToColumns(const Text& text, std::size_t width) {
    if (columnsOf(text) <= width) return text;
    if (width < 2) return Text(width, '.');
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t step = static_cast<unsigned char>(text[end]) >= 0x80 ? 2 : 1;
        if (end + step > width - 2) break;
        end += step;
    }
    return text.substr(0, end) + "..";
}

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "literal" + temporary.
Text chapterLabel(const ChapterJob& job) {
    Text label = "[";
    label += std::to_string(job.number);
    label += "] ";
    label += job.name;
    return label;
}

// The same line on the terminal and beside the JSON lines: standard error is for people.
Text retryLine(const ChapterJob& job, int nextTry, const Text& reason) {
    return "retrying [" + std::to_string(job.number) + "] (try " + std::to_string(nextTry) +
           "): " + reason + "\n";
}

Text failedListText(const RunTotals& totals) {
    Text text;
    for (const Failure& failure : totals.failures) {
        text += "  " + chapterLabel(failure.job) + ": " + failure.reason + " (" +
                std::to_string(failure.tries) + (failure.tries == 1 ? " try" : " tries") + ")\n";
    }
    return text;
}

Text summaryText(const RunTotals& totals, const Text& folder, bool stopped,
                 const ChapterJob* interrupted) {
    const int done = totals.complete + totals.alreadyComplete;
    Text text;
    if (stopped) {
        text += "stopped";
        if (interrupted != nullptr) {
            // What it fetched stays in its .part file and journal: a rerun carries on from there.
            text += " during " + chapterLabel(*interrupted) + " (the next run resumes it)";
        }
        text += "\n";
    }
    text += std::to_string(done) + " of " + std::to_string(totals.requested) + " chapters complete";
    if (totals.alreadyComplete > 0) {
        text += " (" + std::to_string(totals.alreadyComplete) + " already complete)";
    }
    text += ", " + byteCountText(totals.bytes) + " downloaded in " + durationText(totals.seconds) +
            ", in " + shownPath(folder) + "\n";
    if (!totals.failures.empty()) {
        text += std::to_string(totals.failures.size()) + " failed:\n" + failedListText(totals);
    }
    if (totals.serviceGone) {
        text += "the service stopped answering, so the chapters after [" +
                std::to_string(totals.failures.back().job.number) + "] were not tried\n";
    }
    const bool unfinished = done + static_cast<int>(totals.failures.size()) < totals.requested;
    if ((stopped && unfinished) || totals.serviceGone) {
        text += "run the same command again to finish the book\n";
    }
    return text;
}

// Errors and the summary only: --quiet, and the base of the plain display.
class QuietDisplay : public Display {
public:
    QuietDisplay(Output& out, Output& err) : out_(out), err_(err) {}

    void bookFound(const Book&, int, int, const Text&) override {}
    void chapterStarted(const ChapterJob&, const RunTotals&) override {}
    void chapterProgress(const ChapterJob&, std::int64_t, std::int64_t, const RunTotals&) override {
    }
    void chapterRetrying(const ChapterJob&, int, const Text&) override {}
    void chapterDone(const ChapterJob&, std::int64_t, bool, const RunTotals&) override {}
    void chapterFailed(const Failure& failure, const RunTotals&) override {
        err_.write("failed " + chapterLabel(failure.job) + ": " + failure.reason + "\n");
    }
    void playlistWritten(const Text&) override {}
    void summary(const RunTotals& totals, const Text& folder, bool stopped,
                 const ChapterJob* interrupted) override {
        out_.write(summaryText(totals, folder, stopped, interrupted));
    }

protected:
    Output& out_;
    Output& err_;
};

// One line per thing that happened, for logs and pipes.
class LineDisplay : public QuietDisplay {
public:
    using QuietDisplay::QuietDisplay;

    void bookFound(const Book& book, int from, int to, const Text& folder) override {
        out_.write(book.info.name + ": chapters " + std::to_string(from) + " to " +
                   std::to_string(to) + " of " + std::to_string(book.chapters.size()) + " into " +
                   shownPath(folder) + "\n");
    }
    void chapterStarted(const ChapterJob& job, const RunTotals& totals) override {
        out_.write(progressPrefix(totals) + "started " + chapterLabel(job) + "\n");
    }
    void chapterRetrying(const ChapterJob& job, int nextTry, const Text& reason) override {
        err_.write(retryLine(job, nextTry, reason));
    }
    void playlistWritten(const Text& path) override {
        out_.write("playlist " + shownPath(path) + "\n");
    }
    void chapterTagged(const ChapterJob&, bool changed) override {
        tagNote_ = changed ? ", tagged" : ", tag already in place";
    }
    void chapterKeptAs(const ChapterJob&, const Text& path) override { keptAs_ = path; }
    void chapterDone(const ChapterJob& job, std::int64_t size, bool alreadyComplete,
                     const RunTotals& totals) override {
        Text line = progressPrefix(totals) + (alreadyComplete ? "already complete " : "done ") +
                    chapterLabel(job) + " (" + byteCountText(size) + tagNote_ + ")";
        // The name the person would look for is taken by another file: say where this one is.
        if (!keptAs_.empty()) line += " as " + fileNameOf(keptAs_);
        out_.write(line + "\n");
        tagNote_.clear();
        keptAs_.clear();
    }

protected:
    static Text progressPrefix(const RunTotals& totals) {
        return std::to_string(totals.finished()) + "/" + std::to_string(totals.requested) + " ";
    }

private:
    // Of the chapter about to be reported done.
    Text tagNote_;
    Text keptAs_;
};

// A line redrawn in place with "\r" under the finished chapters' lines. It is kept narrower than
// the terminal, measured at every redraw: a line that reaches the last column wraps, and every
// later "\r" then redraws only its second half, leaving the first behind.
class TerminalDisplay final : public LineDisplay {
public:
    using LineDisplay::LineDisplay;

    void chapterStarted(const ChapterJob&, const RunTotals&) override { lastDraw_ = {}; }
    void chapterProgress(const ChapterJob& job, std::int64_t received, std::int64_t size,
                         const RunTotals& totals) override {
        const auto now = Clock::now();
        if (now - lastDraw_ < kRedrawPeriod) return;
        lastDraw_ = now;
        draw(statusLine(job, received, size, totals, usableColumns()));
    }
    void chapterRetrying(const ChapterJob& job, int nextTry, const Text& reason) override {
        clear();
        LineDisplay::chapterRetrying(job, nextTry, reason);
    }
    void chapterDone(const ChapterJob& job, std::int64_t size, bool alreadyComplete,
                     const RunTotals& totals) override {
        clear();
        LineDisplay::chapterDone(job, size, alreadyComplete, totals);
    }
    void chapterFailed(const Failure& failure, const RunTotals& totals) override {
        clear();
        LineDisplay::chapterFailed(failure, totals);
    }
    void summary(const RunTotals& totals, const Text& folder, bool stopped,
                 const ChapterJob* interrupted) override {
        clear();
        LineDisplay::summary(totals, folder, stopped, interrupted);
    }

private:
    static constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
    static constexpr std::size_t kWideBar = 20;
    static constexpr std::size_t kBar = 12;
    static constexpr std::size_t kNarrowBar = 8;
    static constexpr std::size_t kColumnsForWideBar = 100;
    static constexpr std::size_t kShortestName = 12;
    static constexpr std::size_t kNameBeforeDetails = 24;
    static constexpr int kKeepBeforeName = 4;
    static constexpr int kAssumedColumns = 80;

    // The columns a line may take: one less than the width, as a character in the last column
    // leaves some terminals waiting to wrap.
    std::size_t usableColumns() const {
        const int columns = out_.columns();
        return static_cast<std::size_t>((columns > 1 ? columns : kAssumedColumns) - 1);
    }

    // A piece of the line after the chapter's name; the lowest `keep` goes first when the line
    // does not fit.
    struct Piece {
        Text text;
        int keep;
    };

    static Text bar(double fraction, std::size_t width) {
        const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(width - 2));
        Text text = "[";
        text.append(filled, '#');
        text.append(width - 2 - filled, '-');
        return text + "]";
    }

    // "[####------]  45% <name> | 3/6 | 1.1 MB/2.5 MB 200.0 KB/s ETA 0:07 | book ETA 1:20":
    // the chapter's bar, name and time left, then the run's.
    static Text statusLine(const ChapterJob& job, std::int64_t received, std::int64_t size,
                           const RunTotals& totals, std::size_t columns) {
        const double fraction =
            size > 0
                ? std::clamp(static_cast<double>(received) / static_cast<double>(size), 0.0, 1.0)
                : 0.0;
        const double rate =
            totals.seconds > 0 ? static_cast<double>(totals.bytes) / totals.seconds : 0;
        const double chapterLeft = static_cast<double>(std::max<std::int64_t>(size - received, 0));
        // Chapters not started yet are guessed at the mean size of those fetched so far.
        const int chaptersAfter = totals.requested - totals.finished() - 1;
        const double meanSize = static_cast<double>(totals.bytes) / (totals.complete + 1);

        std::vector<Piece> pieces;
        pieces.push_back(
            {" | " + std::to_string(totals.finished() + 1) + "/" + std::to_string(totals.requested),
             4});
        pieces.push_back(
            {" | " + byteCountText(received) + "/" + (size > 0 ? byteCountText(size) : Text("?")),
             2});
        pieces.push_back({" " + rateText(rate), 3});
        pieces.push_back(
            {" ETA " + durationText(rate > 0 && size > 0 ? chapterLeft / rate : -1), 5});
        if (chaptersAfter > 0) {
            const double bookLeft = chapterLeft + meanSize * chaptersAfter;
            pieces.push_back(
                {" | book ETA " + durationText(rate > 0 && size > 0 ? bookLeft / rate : -1), 1});
        }

        const Text percent = format(" %3.0f%%", fraction * 100);
        const auto width = [&](std::size_t barWidth, std::size_t name) {
            std::size_t total = barWidth + percent.size() + 1 + name;
            for (const Piece& piece : pieces) total += columnsOf(piece.text);
            return total;
        };
        const auto leastKept = [&pieces] {
            return std::min_element(pieces.begin(), pieces.end(),
                                    [](const Piece& a, const Piece& b) { return a.keep < b.keep; });
        };
        const std::size_t fullBar = columns >= kColumnsForWideBar ? kWideBar : kBar;
        // A name of ordinary length (a third of the width) goes whole before the sizes and the
        // rate; the chapter's place and time left go before the name.
        const std::size_t wholeName =
            std::min(columnsOf(job.name), std::max(kNameBeforeDetails, columns / 3));
        while (width(fullBar, wholeName) > columns && !pieces.empty() &&
               leastKept()->keep < kKeepBeforeName) {
            pieces.erase(leastKept());
        }
        const std::size_t shortName = std::min(columnsOf(job.name), kShortestName);
        while (width(fullBar, shortName) > columns && !pieces.empty()) pieces.erase(leastKept());
        const std::size_t barWidth = width(fullBar, shortName) <= columns ? fullBar : kNarrowBar;

        Text tail;
        for (const Piece& piece : pieces) tail += piece.text;
        Text line = bar(fraction, barWidth) + percent + " ";
        const std::size_t used = columnsOf(line) + columnsOf(tail);
        line += cutToColumns(job.name, used < columns ? columns - used : 0);
        // On a terminal too narrow even for that, the line's start is what shows.
        return cutToColumns(line + tail, columns);
    }

    void draw(const Text& line) {
        // Blanks over what is left of a longer line drawn before, within the width.
        const std::size_t limit = usableColumns();
        const std::size_t shown = std::min(shown_, limit);
        const std::size_t pad = shown > line.size() ? shown - line.size() : 0;
        out_.write("\r" + line + Text(pad, ' '));
        shown_ = columnsOf(line);
    }

    void clear() {
        if (shown_ == 0) return;
        Text blank = "\r";
        blank.append(std::min(shown_, usableColumns()), ' ');
        blank += '\r';
        out_.write(blank);
        shown_ = 0;
    }

    std::size_t shown_ = 0;
    Clock::time_point lastDraw_{};
};

// One JSON object per line. Texts are written with \u escapes, so the lines are plain ASCII
// whatever the console's code page.
class JsonDisplay final : public Display {
public:
    JsonDisplay(Output& out, Output& err) : out_(out), err_(err) {}

    void bookFound(const Book&, int, int, const Text&) override {}
    void chapterStarted(const ChapterJob& job, const RunTotals&) override {
        auto line = chapterObject("started", job);
        line["file"] = utf8(shownPath(job.savePath));
        emit(line);
        lastEmit_ = {};
    }
    void chapterProgress(const ChapterJob& job, std::int64_t received, std::int64_t size,
                         const RunTotals&) override {
        const auto now = Clock::now();
        if (now - lastEmit_ < kProgressPeriod || received == lastReceived_) return;
        lastEmit_ = now;
        lastReceived_ = received;
        auto line = chapterObject("progress", job);
        line["bytes"] = received;
        line["size"] = size;
        emit(line);
    }
    void chapterRetrying(const ChapterJob& job, int nextTry, const Text& reason) override {
        err_.write(retryLine(job, nextTry, reason));
    }
    void chapterDone(const ChapterJob& job, std::int64_t size, bool alreadyComplete,
                     const RunTotals&) override {
        auto line = chapterObject("done", job);
        line["size"] = size;
        line["alreadyComplete"] = alreadyComplete;
        line["file"] = utf8(shownPath(keptAs_.empty() ? job.savePath : keptAs_));
        if (!tag_.empty()) line["tag"] = tag_;
        emit(line);
        tag_.clear();
        keptAs_.clear();
    }
    void chapterKeptAs(const ChapterJob&, const Text& path) override { keptAs_ = path; }
    void chapterTagged(const ChapterJob&, bool changed) override {
        tag_ = changed ? "written" : "unchanged";
    }
    void chapterFailed(const Failure& failure, const RunTotals&) override {
        auto line = chapterObject("failed", failure.job);
        line["reason"] = utf8(failure.reason);
        line["tries"] = failure.tries;
        emit(line);
    }
    void playlistWritten(const Text& path) override {
        emit({{"event", "playlist"}, {"file", utf8(shownPath(path))}});
    }
    void summary(const RunTotals& totals, const Text& folder, bool stopped,
                 const ChapterJob* interrupted) override {
        nlohmann::json line = {{"event", "summary"},
                               {"requested", totals.requested},
                               {"complete", totals.complete},
                               {"alreadyComplete", totals.alreadyComplete},
                               {"failed", totals.failures.size()},
                               {"bytes", totals.bytes},
                               {"seconds", totals.seconds},
                               {"stopped", stopped},
                               {"serviceGone", totals.serviceGone},
                               {"folder", utf8(shownPath(folder))}};
        if (interrupted != nullptr) line["interrupted"] = interrupted->number;
        emit(line);
    }

private:
    static constexpr auto kProgressPeriod = std::chrono::milliseconds(250);

    static std::string utf8(const Text& text) { return gbkToUtf8(text); }

    static nlohmann::json chapterObject(const char* event, const ChapterJob& job) {
        nlohmann::json line = {{"event", event},
                               {"number", job.number},
                               {"resId", utf8(job.resId)},
                               {"name", utf8(job.name)}};
        if (job.name.empty()) line["unnamed"] = true;  // no readable name listed
        return line;
    }

    void emit(const nlohmann::json& line) {
        out_.write(line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
    }

    Output& out_;
    Output& err_;
    Clock::time_point lastEmit_{};
    std::int64_t lastReceived_ = -1;
    // Of the chapter about to be reported done.
    std::string tag_;
    Text keptAs_;
};

}  // namespace

Text rateText(double bytesPerSecond) { return byteCountText(std::llround(bytesPerSecond)) + "/s"; }

Text byteCountText(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1048576) return format("%.1f KB", static_cast<double>(bytes) / 1024);
    return format("%.1f MB", static_cast<double>(bytes) / 1048576);
}

Text shownPath(const Text& path) {
    const auto native = nativePath(path).u8string();
    return utf8ToGbk(std::string_view(reinterpret_cast<const char*>(native.data()), native.size()));
}

std::unique_ptr<Display> makeDisplay(const CliOptions& options, Output& out, Output& err) {
    if (options.json) return std::make_unique<JsonDisplay>(out, err);
    if (options.quiet) return std::make_unique<QuietDisplay>(out, err);
    if (out.isTerminal()) return std::make_unique<TerminalDisplay>(out, err);
    return std::make_unique<LineDisplay>(out, err);
}

}  // namespace zelbrin::cli
