// The playlist's lines for names a player could misread.
#include "cli/playlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download/paths.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

TEST(Playlist, NamesAPlayerWouldMisreadStayEntries) {
    const auto folder = std::filesystem::temp_directory_path() / "zelbrin-playlist-test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const Text prefix = utf8ToGbk(reinterpret_cast<const char*>(folder.u8string().c_str())) + "\\";
    const std::vector<ChapterJob> jobs = {
        {1, "1", "#1 开篇", prefix + "#1 开篇.mp3"},  // "#" starts a comment line
        {2, "2", "上\r\n下", prefix + "上下.mp3"},    // a line break in the title
        {3, "3", "缺", prefix + "缺.mp3"},            // no file: no entry
        {4, "4", "无路径", ""},                       // no path at all
        {5, "5", "運動", prefix + "運動.mp3"},        // 運 is B9 5C: its trail byte is no "\"
    };
    for (const char* name : {"#1 开篇.mp3", "上下.mp3", "運動.mp3"})
        std::ofstream(nativePath(prefix + name));
    EXPECT_EQ(playlistText(jobs), gbkToUtf8("#EXTM3U\n#EXTINF:-1,#1 开篇\n./#1 开篇.mp3\n"
                                            "#EXTINF:-1,上  下\n上下.mp3\n"
                                            "#EXTINF:-1,運動\n運動.mp3\n"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zelbrin::cli
