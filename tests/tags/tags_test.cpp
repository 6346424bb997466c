// Chapter tags on disk: where a leading tag ends, what a tagged file says the service's size
// was, and that a chapter file is replaced only by a whole tagged copy.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tags/chapter_tags.h"
#include "tags/id3v2_layout.h"
#include "tests/support/test_folder.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;

Bytes header(std::uint8_t version, std::uint8_t flags, std::array<std::uint8_t, 4> size) {
    return {'I', 'D', '3', version, 0, flags, size[0], size[1], size[2], size[3]};
}

TEST(Id3v2Layout, LeadingTagLength) {
    static const struct {
        const char* what;
        Bytes head;
        std::int64_t fileSize;
        std::int64_t length;
    } cases[] = {
        {"no tag", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0}, 5000, 0},
        {"v2.3, sizes in seven bits", header(3, 0, {0, 0, 0x02, 0x01}), 5000, 10 + 257},
        {"v2.4 with a footer", header(4, 0x10, {0, 0, 0, 100}), 5000, 20 + 100},
        {"a footer flag means nothing to v2.3", header(3, 0x10, {0, 0, 0, 100}), 5000, 10 + 100},
        {"a size byte with its top bit set", header(3, 0, {0, 0, 0x80, 0}), 5000, 0},
        {"a tag longer than the file", header(3, 0, {0, 0, 0x40, 0}), 5000, 0},
        {"a header cut short", {'I', 'D', '3', 3, 0}, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(leadingTagLength(c.head, c.fileSize), c.length);
    }
}

class ChapterTagsTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = freshTestFolder("zelbrin-tags"); }
    void TearDown() override { fs::remove_all(folder_); }

    Text path(const char* name) const { return (folder_ / name).string(); }

    static Bytes read(const Text& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const Text& file, const Bytes& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes audio(std::size_t size) {
        Bytes bytes(size);
        for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + 1);
        return bytes;
    }
    static Bytes afterTag(const Bytes& file) {
        const auto length = leadingTagLength(file, static_cast<std::int64_t>(file.size()));
        return Bytes(file.begin() + length, file.end());
    }

    ChapterTags tags_{"\xB5\xDA\xD2\xBB\xBB\xD8", "book", "author", "narrator", 3, 12};
    fs::path folder_;
};

// A served file that starts with a tag of its own keeps only its audio after the new tag, and
// the file still tells the service's size, so a rerun finds it complete.
TEST_F(ChapterTagsTest, ReplacesALeadingTagAndStillTellsTheServedSize) {
    static const struct {
        const char* what;
        Bytes servedTag;
    } cases[] = {
        {"untagged", {}},
        {"a tag of its own",
         [] {
             Bytes tag = header(4, 0, {0, 0, 0, 30});
             tag.resize(40, 0);
             return tag;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Text chapter = path("chapter.mp3");
        Bytes served = c.servedTag;
        const Bytes sound = audio(3000);
        served.insert(served.end(), sound.begin(), sound.end());
        write(chapter, served);
        const auto servedSize = static_cast<std::int64_t>(served.size());

        EXPECT_EQ(tagChapterFile(chapter, tags_, servedSize), TaggingResult::written);
        const Bytes tagged = read(chapter);
        EXPECT_EQ(afterTag(tagged), sound);
        EXPECT_EQ(servedSizeOf(chapter), servedSize);

        EXPECT_EQ(tagChapterFile(chapter, tags_, servedSize), TaggingResult::unchanged);
        EXPECT_EQ(read(chapter), tagged);
        EXPECT_FALSE(fs::exists(path("chapter.mp3.tagging")));

        ChapterTags renamed = tags_;
        renamed.title = "another title";
        EXPECT_EQ(tagChapterFile(chapter, renamed, servedSize), TaggingResult::written);
        EXPECT_EQ(afterTag(read(chapter)), sound);
        EXPECT_EQ(servedSizeOf(chapter), servedSize);
    }
}

// Nothing is written when the tagged copy cannot be made whole, or when the file holds more
// than the service sent: the chapter file stays as it was.
TEST_F(ChapterTagsTest, LeavesTheChapterFileAloneWhenItCannotTagIt) {
    const Text chapter = path("chapter.mp3");
    const Bytes served = audio(2000);
    write(chapter, served);

    EXPECT_EQ(tagChapterFile(chapter, tags_, 1999), TaggingResult::notServedSize);
    EXPECT_EQ(read(chapter), served);

    fs::create_directories(path("chapter.mp3.tagging"));  // the copy cannot be made there
    EXPECT_EQ(tagChapterFile(chapter, tags_, 2000), TaggingResult::writeFailed);
    EXPECT_EQ(read(chapter), served);

    EXPECT_EQ(tagChapterFile(path("missing.mp3"), tags_, 2000), TaggingResult::unreadable);
    EXPECT_EQ(servedSizeOf(path("missing.mp3")), -1);
}

}  // namespace
}  // namespace zelbrin
