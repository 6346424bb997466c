// --tags: what a chapter's tag says, and how a chapter file that may carry one is judged
// complete.
#pragma once

#include <cstdint>

#include "cli/chapter_job.h"
#include "tags/chapter_tags.h"

namespace zelbrin::cli {

// What every chapter of one book shares in its tag.
struct BookTags {
    Text album;
    Text artist;
    Text narrator;
    int trackTotal = 0;  // the chapters of the whole book, not of the requested range
};

ChapterTags chapterTagsFor(const BookTags& book, const ChapterJob& job);

// The size to hold against the service's `downloadSize` for the file at `path` whose size on
// disk is `onDisk`: a file already of the service's size is taken as it is (the untagged
// file), any other is judged by the audio after its tag.
int sizeCountedAsServed(const Text& path, int onDisk, int downloadSize);

}  // namespace zelbrin::cli
