/*
 * Reads two facts from the raw bytes of an ID3v2 tag: how long the tag at the start of a file is,
 * and the number stored in the program's own private frame. Neither function touches a file;
 * callers pass in bytes they have already read. Both first check the 10-byte header with
 * startsWithHeader. leadingTagLength then needs only the header's syncsafe size and footer flag.
 * recordedServedTagLength walks the frames after the header until it finds the frame it wants or
 * reaches padding, the end, or a frame that overruns.
 */
#include "tags/id3v2_layout.h"

#include <charconv>

namespace zelbrin {
namespace {

constexpr std::size_t kFrameHeaderSize = 10;  // identifier, size, flags
constexpr std::uint8_t kFooterFlag = 0x10;
constexpr std::uint8_t kExtendedHeaderFlag = 0x40;
constexpr std::uint8_t kUnsynchronisationFlag = 0x80;

// Four bytes of seven bits each, as tag sizes (and ID3v2.4 frame sizes) are written so that
// no size can look like an MPEG frame sync.
std::optional<std::int64_t> syncSafe(const std::uint8_t* at) {
    std::int64_t value = 0;
    for (int k = 0; k < 4; ++k) {
        // A set top bit means the bytes are not a syncsafe size, so nothing is returned. For
        // example, 00 00 02 01 gives 2 * 128 + 1 = 257.
        if (at[k] & 0x80) return std::nullopt;
        value = (value << 7) | at[k];
    }
    return value;
}

// ID3v2.3 frame sizes use all eight bits of each of the four bytes, most significant byte first.
std::int64_t bigEndian(const std::uint8_t* at) {
    std::int64_t value = 0;
    for (int k = 0; k < 4; ++k) value = (value << 8) | at[k];
    return value;
}

bool startsWithHeader(const Bytes& bytes) {
    // Bytes 3 and 4 are the major version and revision, and neither may be 0xFF. Input shorter
    // than a header never counts as a tag.
    return bytes.size() >= kId3v2HeaderSize && bytes[0] == 'I' && bytes[1] == 'D' &&
           bytes[2] == '3' && bytes[3] != 0xFF && bytes[4] != 0xFF;
}

}  // namespace

std::int64_t leadingTagLength(const Bytes& head, std::int64_t fileSize) {
    if (!startsWithHeader(head)) return 0;
    // The size is in bytes 6 to 9 and leaves out the header and footer. A size with a high bit set
    // means the file is treated as having no tag.
    const auto size = syncSafe(&head[6]);
    if (!size) return 0;
    // A footer is counted only from version 4 onward, where it repeats the 10-byte header at the
    // tag's end.
    const bool footer = head[3] >= 4 && (head[5] & kFooterFlag);
    // For example, a size of 257 gives 10 + 257 = 267, or 20 + 257 = 277 for a version-4 tag with
    // a footer.
    const std::int64_t length =
        static_cast<std::int64_t>(kId3v2HeaderSize) * (footer ? 2 : 1) + *size;
    // A tag that would run past the end of the file counts as no tag, so the whole file is taken
    // as audio.
    return length <= fileSize ? length : 0;
}

std::optional<std::int64_t> recordedServedTagLength(const Bytes& tag) {
    if (!startsWithHeader(tag)) return std::nullopt;
    const std::uint8_t version = tag[3];
    // Only the plain tags this program writes are searched; nothing else carries the frame.
    if (version < 3 || (tag[5] & (kExtendedHeaderFlag | kUnsynchronisationFlag)))
        return std::nullopt;
    // A PRIV frame's body is the owner text, then a zero byte, then the data. Including the zero
    // makes sure a longer owner name with the same beginning cannot match.
    const Text owner = Text(kServedTagOwner) + '\0';
    std::size_t at = kId3v2HeaderSize;
    // A zero byte where a frame identifier should be marks the start of padding. Fewer than 10
    // remaining bytes cannot hold another frame header.
    while (at + kFrameHeaderSize <= tag.size() && tag[at] != 0) {
        const auto frameSize =
            version == 3 ? std::optional(bigEndian(&tag[at + 4])) : syncSafe(&tag[at + 4]);
        const std::size_t body = at + kFrameHeaderSize;
        // A frame that claims more bytes than the tag has left ends the search, so nothing is read
        // past the tag.
        if (!frameSize || *frameSize > static_cast<std::int64_t>(tag.size() - body)) break;
        const std::string_view data(reinterpret_cast<const char*>(&tag[body]),
                                    static_cast<std::size_t>(*frameSize));
        if (std::string_view(reinterpret_cast<const char*>(&tag[at]), 4) == "PRIV" &&
            data.substr(0, owner.size()) == owner) {
            const std::string_view digits = data.substr(owner.size());
            std::int64_t value = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The data must be a complete non-negative decimal number such as "4096". Empty data
            // or trailing bytes give nullopt, and later frames are not searched.
            if (error != std::errc{} || end != digits.data() + digits.size() || value < 0)
                return std::nullopt;
            return value;
        }
        // The next frame header starts right after this frame's body.
        at = body + static_cast<std::size_t>(*frameSize);
    }
    return std::nullopt;
}

}  // namespace zelbrin
