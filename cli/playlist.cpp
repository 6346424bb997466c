#include "cli/playlist.h"

#include <filesystem>
#include <fstream>

#include "download/paths.h"
#include "download/safe_name.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

// A line break in a title would start a line of its own in the playlist.
Text oneLine(Text title) {
    for (char& c : title) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return title;
}

bool present(const Text& path) {
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_regular_file(nativePath(path), ignored);
}

}  // namespace

Text playlistText(const std::vector<ChapterJob>& jobs) {
    Text text = "#EXTM3U\n";
    for (const ChapterJob& job : jobs) {
        if (!present(job.savePath)) continue;
        Text file = gbkToUtf8(fileNameOf(job.savePath));
        // A line starting with "#" is a comment to a player; "./" keeps it a file.
        if (file.starts_with('#')) file.insert(0, "./");
        text += "#EXTINF:-1,";
        text += gbkToUtf8(oneLine(job.name));
        text += "\n";
        text += file;
        text += "\n";
    }
    return text;
}

Text playlistPath(const Text& folder, const Text& bookName) {
    return chapterFilePath(folder + "\\", bookName, ".m3u8");
}

bool writePlaylist(const Text& path, const Text& text) {
    std::ofstream out(nativePath(path), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

}  // namespace zelbrin::cli
