#include <taglib/id3v2tag.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>

#include <string>

#include "tags/id3v2_layout.h"
#include "tags/tag_render.h"
#include "text/charset.h"

namespace zelbrin {
namespace {

// Genre of every chapter: the word players group spoken books under.
constexpr const char* kAudiobookGenre = "Audiobook";

TagLib::String unicode(const Text& text) {
    Bytes wide = toWide(text, kCodePageGbk);
    if (wide.size() >= 2) wide.resize(wide.size() - 2);  // the terminating zero unit
    return TagLib::String(TagLib::ByteVector(reinterpret_cast<const char*>(wide.data()),
                                             static_cast<unsigned int>(wide.size())),
                          TagLib::String::UTF16LE);
}

// ID3v2.3 knows Latin-1 and UTF-16 with a byte order mark; the BOM form is what every reader
// of 2.3 tags takes, Windows Explorer and car stereos included.
void addText(TagLib::ID3v2::Tag& tag, const char* frameId, const TagLib::String& value,
             TagLib::String::Type encoding) {
    if (value.isEmpty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(frameId, encoding);
    frame->setText(value);
    tag.addFrame(frame);  // the tag owns it from here
}

}  // namespace

Bytes renderChapterTag(const ChapterTags& tags, std::int64_t servedTagLength) {
    TagLib::ID3v2::Tag tag;
    addText(tag, "TIT2", unicode(tags.title), TagLib::String::UTF16);
    addText(tag, "TALB", unicode(tags.album), TagLib::String::UTF16);
    addText(tag, "TPE1", unicode(tags.artist), TagLib::String::UTF16);
    addText(tag, "TCOM", unicode(tags.narrator), TagLib::String::UTF16);
    if (tags.track > 0) {
        Text track = std::to_string(tags.track);
        if (tags.trackTotal > 0) track += "/" + std::to_string(tags.trackTotal);
        addText(tag, "TRCK", track.c_str(), TagLib::String::Latin1);
    }
    addText(tag, "TCON", kAudiobookGenre, TagLib::String::Latin1);
    if (servedTagLength > 0) {
        auto* record = new TagLib::ID3v2::PrivateFrame();
        record->setOwner(TagLib::String(std::string(kServedTagOwner)));
        const std::string digits = std::to_string(servedTagLength);
        record->setData(
            TagLib::ByteVector(digits.data(), static_cast<unsigned int>(digits.size())));
        tag.addFrame(record);
    }
    const TagLib::ByteVector rendered = tag.render(TagLib::ID3v2::v3);
    return Bytes(rendered.begin(), rendered.end());
}

}  // namespace zelbrin
