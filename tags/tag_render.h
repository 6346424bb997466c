// The bytes of a chapter's tag. The one place a tagging library is used; the file handling
// around it is the program's own.
#pragma once

#include <cstdint>

#include "tags/chapter_tags.h"

namespace zelbrin {

// A whole ID3v2.3 tag (header, frames, padding) for `tags`. With a `servedTagLength` above 0
// it also records that length (see kServedTagOwner). The same input gives the same bytes.
// Empty when the tag cannot be made.
Bytes renderChapterTag(const ChapterTags& tags, std::int64_t servedTagLength);

}  // namespace zelbrin
