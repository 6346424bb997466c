// The file a transfer fills in place: written at given offsets from several threads at once
// (pwrite / WriteFile with an OVERLAPPED offset), never read back. While it is open it is held
// exclusively (flock on POSIX, no write sharing on Windows), so that a second download of the
// same chapter, in this program or another, finds it busy instead of writing into it.
// Paths are the program's code page 936 texts; see nativePath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "text/text.h"

namespace zelbrin {

class PartFile {
public:
    enum class Open { opened, busy, failed };

    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Opens the file, creating it when missing and keeping what it holds, and takes its lock.
    Open open(const std::filesystem::path& path);
    // Makes the open file `size` bytes of zeros; what it held goes.
    bool reset(std::int64_t size);
    // Thread-safe: each call writes its bytes at its own offset.
    bool writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t size);
    // Puts what was written on the disk itself, so that a journal may then claim it.
    bool flush();
    // The size on disk, -1 when unknown.
    std::int64_t size() const;
    // Gives the open file the name `to` (replacing a file there) and keeps it open and locked:
    // no other download can take the file between its two names. `from` is its name now.
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // The same, then closes it.
    bool renameAndClose(const std::filesystem::path& from, const std::filesystem::path& to);
    void close();
    bool isOpen() const { return handle_ != kNoHandle; }

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;  // a file descriptor or a HANDLE
};

// Writes `bytes` as the whole content of a new file at `path` and puts them on the disk before
// returning.
bool writeFileDurably(const std::filesystem::path& path, std::string_view bytes);

// The engine's own path for a program path. On Windows a path too long for MAX_PATH gets the
// "\\?\" prefix, so long paths work instead of failing.
std::filesystem::path enginePath(std::string_view path);

}  // namespace zelbrin
