/*
 * Turns a ResumeJournal into line-based text and back. The text is a heading, then url, size,
 * etag, modified and a range count, one "start end" line per range, and a closing check line
 * holding the hash of all bytes before it. saveJournal writes that text durably under a temporary
 * name and renames it onto the journal name; loadJournal reads a bounded file and passes it to
 * readJournal, which rejects anything that departs from this layout.
 */
#include "download/resume_journal.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "download/part_file.h"
#include "download/side_files.h"

namespace zelbrin {
namespace {

// readJournal accepts only this exact first line.
constexpr std::string_view kHeading = "zelbrin-resume 1";
// A journal is a few lines; anything much larger is not one.
constexpr std::uintmax_t kMaxJournalBytes = 1 << 20;

std::uint64_t checksum(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

// Always 16 lowercase hex digits, zero-padded, so the check line has one spelling and readJournal
// can compare it as text.
Text hex(std::uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

// The whole text must be a non-negative decimal; a sign, a space, trailing bytes or overflow give
// nothing.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Splits off the next line (without its "\n"); false at the end or for an unended line.
bool nextLine(std::string_view& rest, std::string_view& line) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

// "name value": the value, or nothing when the line has another name.
std::optional<std::string_view> field(std::string_view line, std::string_view name) {
    // Example: field("size 42", "size") gives "42", while "sizes 42" gives nothing.
    if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name ||
        line[name.size()] != ' ')
        return std::nullopt;
    return line.substr(name.size() + 1);
}

// journalText writes an etag or date containing a line break as empty, since it would split its
// line and spoil parsing.
bool safeValue(std::string_view value) {
    return value.find('\n') == std::string_view::npos && value.find('\r') == std::string_view::npos;
}

}  // namespace

std::int64_t ResumeJournal::covered() const {
    std::int64_t total = 0;
    for (const auto& [start, end] : ranges) total += end - start;
    return total;
}

Text journalText(const ResumeJournal& journal) {
    Text text = Text(kHeading) + "\n";
    text += "url " + journal.url + "\n";
    text += "size " + std::to_string(journal.size) + "\n";
    text += "etag " + (safeValue(journal.etag) ? journal.etag : Text()) + "\n";
    text += "modified " + (safeValue(journal.lastModified) ? journal.lastModified : Text()) + "\n";
    text += "ranges " + std::to_string(journal.ranges.size()) + "\n";
    for (const auto& [start, end] : journal.ranges)
        text += std::to_string(start) + " " + std::to_string(end) + "\n";
    // The hash covers every byte above, heading included, but not the check line itself.
    return text + "check " + hex(checksum(text)) + "\n";
}

std::optional<ResumeJournal> readJournal(std::string_view text) {
    // The last "check " is taken, and everything from it must equal the recomputed line, final
    // newline included, so text cut short or altered is refused before any field is read.
    std::size_t checkAt = text.rfind("check ");
    if (checkAt == std::string_view::npos ||
        text.substr(checkAt) != "check " + hex(checksum(text.substr(0, checkAt))) + "\n")
        return std::nullopt;
    std::string_view rest = text.substr(0, checkAt);
    std::string_view line;
    ResumeJournal journal;
    std::optional<std::string_view> value;
    std::optional<std::int64_t> count;
    if (!nextLine(rest, line) || line != kHeading) return std::nullopt;
    if (!nextLine(rest, line) || !(value = field(line, "url"))) return std::nullopt;
    journal.url = Text(*value);
    if (!nextLine(rest, line) || !(value = field(line, "size"))) return std::nullopt;
    auto size = number(*value);
    if (!size || *size <= 0) return std::nullopt;
    journal.size = *size;
    if (!nextLine(rest, line) || !(value = field(line, "etag"))) return std::nullopt;
    journal.etag = Text(*value);
    if (!nextLine(rest, line) || !(value = field(line, "modified"))) return std::nullopt;
    journal.lastModified = Text(*value);
    if (!nextLine(rest, line) || !(value = field(line, "ranges")) || !(count = number(*value)))
        return std::nullopt;
    // -1 lets the first range start at 0; each later one must start past the previous end, so
    // touching or overlapping ranges such as [0,10) then [10,20) are refused, as are empty ones or
    // ones past the size.
    std::int64_t previousEnd = -1;
    for (std::int64_t i = 0; i < *count; ++i) {
        if (!nextLine(rest, line)) return std::nullopt;
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        auto start = number(line.substr(0, space));
        auto end = number(line.substr(space + 1));
        if (!start || !end || *start <= previousEnd || *end <= *start || *end > journal.size)
            return std::nullopt;
        journal.ranges.emplace_back(*start, *end);
        previousEnd = *end;
    }
    // Lines beyond the stated count are refused.
    if (!rest.empty()) return std::nullopt;
    return journal;
}

bool saveJournal(std::string_view finalPath, const ResumeJournal& journal) {
    const auto temporary = enginePath(Text(finalPath) + Text(kJournalTempSuffix));
    if (!writeFileDurably(temporary, journalText(journal))) return false;
    std::error_code error;
    // When the rename fails, the temporary file is deleted.
    std::filesystem::rename(temporary, enginePath(Text(finalPath) + Text(kJournalSuffix)), error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

std::optional<ResumeJournal> loadJournal(std::string_view finalPath) {
    const auto path = enginePath(Text(finalPath) + Text(kJournalSuffix));
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    // A missing file or one over the limit gives nothing without being read.
    if (error || bytes > kMaxJournalBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const Text text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return readJournal(text);
}

void removeJournal(std::string_view finalPath) {
    std::error_code error;
    std::filesystem::remove(enginePath(Text(finalPath) + Text(kJournalSuffix)), error);
    // The temporary name is removed as well, for a save cut off before its rename; failures are
    // ignored.
    std::filesystem::remove(enginePath(Text(finalPath) + Text(kJournalTempSuffix)), error);
}

}  // namespace zelbrin
