// Tags for a finished chapter file: an ID3v2.3 tag at its start that audiobook players sort and
// title by, while every byte after it stays the service's audio. Texts are code page 936 like
// everything else inside the program; the tag carries them as UTF-16.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/text.h"

namespace zelbrin {

struct ChapterTags {
    Text title;     // the chapter's name as the service lists it
    Text album;     // the book's name
    Text artist;    // the author
    Text narrator;  // written as the composer, the frame players show for a reader
    int track = 0;  // 1-based position in the whole book
    int trackTotal = 0;
};

enum class TaggingResult { written, unchanged, unreadable, notServedSize, writeFailed };
Text toText(TaggingResult result);

// Puts `tags` at the start of the chapter file at `path`, which holds the service's complete
// file of `servedSize` bytes (or a file this function tagged before). A leading ID3v2 tag is
// replaced, never stacked; no ID3v1 tag is written. The new file is written beside the old one
// and takes its name only once complete, so a crash leaves the untagged file, never a broken
// one. Tags that are already there byte for byte are not written again.
TaggingResult tagChapterFile(std::string_view path, const ChapterTags& tags,
                             std::int64_t servedSize);

// The size of the service's file that the chapter file at `path` holds: the audio after the
// leading tag plus the size of the tag the service's own file started with, which the tag
// records when there was one. -1 when the file cannot be read.
std::int64_t servedSizeOf(std::string_view path);

}  // namespace zelbrin
