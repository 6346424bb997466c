// The book's playlist: <book name>.m3u8 beside the chapter files, for players that take a
// folder's playlist as the book.
#pragma once

#include <vector>

#include "cli/chapter_job.h"
#include "text/text.h"

namespace zelbrin::cli {

// The playlist (UTF-8) of the chapters whose files are present, in book order: each file by its
// name relative to the book folder, titled with the chapter's name as the service lists it.
Text playlistText(const std::vector<ChapterJob>& jobs);

// The playlist's path in the book folder `folder` (a program path), the name shortened as a
// chapter's would be; "" when even a short one would not fit.
Text playlistPath(const Text& folder, const Text& bookName);

// Writes `text` to the program path `path`, replacing what was there; false on failure.
bool writePlaylist(const Text& path, const Text& text);

}  // namespace zelbrin::cli
