// The few facts of an ID3v2 tag that chapter files need, read from the tag's own bytes.
// See https://id3.org/id3v2.3.0 and https://id3.org/id3v2.4.0-structure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace zelbrin {

inline constexpr std::size_t kId3v2HeaderSize = 10;
// The private frame in which a chapter's tag records how long the tag was that the service's
// own file started with, so that the service's size can be told from the file on a later run.
inline constexpr std::string_view kServedTagOwner = "zelbrin:served-tag-length";

// The length in bytes (header, frames, padding, footer) of the ID3v2 tag that `head`, the first
// bytes of a file of `fileSize` bytes, starts with; 0 when it starts with none or with a
// header whose tag would not fit in the file.
std::int64_t leadingTagLength(const Bytes& head, std::int64_t fileSize);

// What the kServedTagOwner frame of `tag` (a whole tag, header included) records; nullopt when
// the tag has no such frame.
std::optional<std::int64_t> recordedServedTagLength(const Bytes& tag);

}  // namespace zelbrin
