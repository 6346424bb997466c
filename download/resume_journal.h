// What a stopped download leaves beside its partial file so that the next try of the same
// chapter fetches only the missing bytes: the address, the size, the server's validators and
// the byte ranges already on disk. It is written only for bytes flushed to the file, under a
// temporary name renamed over the old journal, and ends in a checksum, so a crash or a power
// loss leaves either an older journal or none, never one that claims bytes the file lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace zelbrin {

struct ResumeJournal {
    Text url;
    std::int64_t size = 0;
    Text etag;          // as the server sent it, "" when none
    Text lastModified;  // as the server sent it, "" when none
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // [start, end), sorted, apart

    std::int64_t covered() const;
};

Text journalText(const ResumeJournal& journal);
// Nothing for a text that is not a whole, consistent journal (cut short, altered, ranges that
// overlap or pass the size).
std::optional<ResumeJournal> readJournal(std::string_view text);

// Beside the chapter's file `finalPath` (a program path): "<finalPath>.resume".
bool saveJournal(std::string_view finalPath, const ResumeJournal& journal);
std::optional<ResumeJournal> loadJournal(std::string_view finalPath);
void removeJournal(std::string_view finalPath);

}  // namespace zelbrin
