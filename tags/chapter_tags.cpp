/*
 * Replaces a chapter file's leading tag with a newly rendered one and keeps the audio after it.
 * readLayout finds the size and leading tag. tagChapterFile derives the service's tag length,
 * renders the tag and, when it differs, writes tag plus audio beside the chapter, checks the size
 * and renames it over. servedSizeOf recovers the service's size.
 */
#include "tags/chapter_tags.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "download/part_file.h"
#include "tags/id3v2_layout.h"
#include "tags/tag_render.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 256 * 1024;
// The tagged file is made under this name beside the chapter and renamed over it when whole.
constexpr std::string_view kTaggingSuffix = ".tagging";

struct ChapterLayout {
    std::int64_t size = 0;
    Bytes leadingTag;  // empty when the file starts with none

    std::int64_t audioSize() const { return size - static_cast<std::int64_t>(leadingTag.size()); }
};

// Shrinks `bytes` to what was read, so a short file gives fewer bytes rather than a failure; only
// a stream error returns false.
bool readInto(std::ifstream& in, Bytes& bytes) {
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

std::optional<ChapterLayout> readLayout(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in) return std::nullopt;
    ChapterLayout layout;
    layout.size = static_cast<std::int64_t>(size);
    Bytes head(kId3v2HeaderSize);
    if (!readInto(in, head)) return std::nullopt;
    // The header and the file size decide the tag's length; 0 means no leading tag, and the layout
    // keeps an empty one.
    const std::int64_t tagLength = leadingTagLength(head, layout.size);
    if (tagLength == 0) return layout;
    layout.leadingTag.resize(static_cast<std::size_t>(tagLength));
    in.seekg(0);
    // The tag is read again from offset 0, header included; a file shorter than its tag claims
    // fails here.
    if (!readInto(in, layout.leadingTag) ||
        layout.leadingTag.size() != static_cast<std::size_t>(tagLength))
        return std::nullopt;
    return layout;
}

// `tag` followed by everything of `source` after its first `skip` bytes, into `target`.
bool writeTagged(const fs::path& source, std::int64_t skip, const Bytes& tag,
                 const fs::path& target) {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
    in.seekg(skip);
    Bytes chunk(kCopyChunk);
    // The last read stops at the end with a partial chunk; gcount still copies it, then the failed
    // stream ends the loop.
    while (in && out) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        out.write(reinterpret_cast<const char*>(chunk.data()), in.gcount());
    }
    // Success needs the copy to have stopped at the source's end, not on a read error or a write
    // failure.
    if (in.bad() || !in.eof()) return false;
    out.close();
    return !out.fail();
}

TaggingResult replaceWithTagged(const fs::path& chapter, const ChapterLayout& layout,
                                const Bytes& tag, const fs::path& temporary) {
    std::error_code error;
    // A 1,000,000-byte chapter with a 4,096-byte tag keeps 995,904 audio bytes; with an 8,192-byte
    // new tag, the temporary must be 1,004,096 bytes.
    const bool whole =
        writeTagged(chapter, static_cast<std::int64_t>(layout.leadingTag.size()), tag, temporary) &&
        fs::file_size(temporary, error) ==
            static_cast<std::uintmax_t>(static_cast<std::int64_t>(tag.size()) +
                                        layout.audioSize()) &&
        !error;
    if (whole) fs::rename(temporary, chapter, error);
    if (!whole || error) {
        fs::remove(temporary, error);
        return TaggingResult::writeFailed;
    }
    return TaggingResult::written;
}

}  // namespace

Text toText(TaggingResult result) {
    switch (result) {
        case TaggingResult::written:
            return "tagged";
        case TaggingResult::unchanged:
            return "tags already in place";
        case TaggingResult::unreadable:
            return "the chapter file cannot be read";
        case TaggingResult::notServedSize:
            return "the chapter file is not the service's file";
        case TaggingResult::writeFailed:
            return "the tagged file could not be written";
    }
    return "";
}

TaggingResult tagChapterFile(std::string_view path, const ChapterTags& tags,
                             std::int64_t servedSize) {
    const fs::path chapter = enginePath(path);
    const auto layout = readLayout(chapter);
    if (!layout) return TaggingResult::unreadable;
    // The service's file is its own leading tag (if any) followed by the audio kept here.
    const std::int64_t servedTagLength = servedSize - layout->audioSize();
    // A served size of 1,002,000 with 995,904 audio bytes gives 6,096; a served size below the
    // audio size cannot be this file.
    if (servedTagLength < 0) return TaggingResult::notServedSize;
    const Bytes tag = renderChapterTag(tags, servedTagLength);
    if (tag.empty()) return TaggingResult::writeFailed;
    // Identical bytes leave nothing to write, and the file is not touched.
    if (tag == layout->leadingTag) return TaggingResult::unchanged;
    return replaceWithTagged(chapter, *layout, tag, enginePath(Text(path) + Text(kTaggingSuffix)));
}

std::int64_t servedSizeOf(std::string_view path) {
    const auto layout = readLayout(enginePath(path));
    if (!layout) return -1;
    // Adds the served-tag length the leading tag records to the audio size, or 0 when it yields
    // none.
    return layout->audioSize() + recordedServedTagLength(layout->leadingTag).value_or(0);
}

}  // namespace zelbrin
