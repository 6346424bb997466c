/*
 * Gives each chapter's tag from the book-wide fields plus its own name and number, and the size to
 * compare with the service's for a file that may be tagged.
 */
#include "cli/chapter_tagging.h"

#include <algorithm>
#include <climits>

namespace zelbrin::cli {

ChapterTags chapterTagsFor(const BookTags& book, const ChapterJob& job) {
    ChapterTags tags;
    tags.title = job.name;
    tags.album = book.album;
    tags.artist = book.artist;
    tags.narrator = book.narrator;
    tags.track = job.number;
    tags.trackTotal = book.trackTotal;
    return tags;
}

// E.g. 1000 on disk against 1000 served is taken as is; otherwise a negative servedSizeOf falls
// back to `onDisk`, and larger values are capped at INT_MAX.
int sizeCountedAsServed(const Text& path, int onDisk, int downloadSize) {
    if (onDisk == downloadSize) return onDisk;
    const std::int64_t served = servedSizeOf(path);
    return served < 0 ? onDisk : static_cast<int>(std::min<std::int64_t>(served, INT_MAX));
}

}  // namespace zelbrin::cli
