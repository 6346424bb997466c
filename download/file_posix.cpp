/*
 * Implements PartFile over a POSIX descriptor kept in handle_, locked with a non-blocking
 * exclusive flock for as long as it is open, together with writeFileDurably and enginePath. A
 * caller opens first; reset, flush, size and rename answer false or -1 without an open file, while
 * writeAt expects one.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "download/part_file.h"
#include "download/paths.h"

namespace zelbrin {

PartFile::~PartFile() { close(); }

PartFile::Open PartFile::open(const std::filesystem::path& path) {
    close();
    // No O_TRUNC: the file may be another download's, or hold what a stopped one left.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Open::failed;
    // flock locks belong to the open file, so a second open in this process conflicts too.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Open::busy : Open::failed;
    }
    handle_ = fd;
    return Open::opened;
}

bool PartFile::reset(std::int64_t size) {
    int fd = static_cast<int>(handle_);
    // Truncating to 0 before extending turns the old bytes into zeros: a file of 100 bytes reset
    // to 50 holds 50 zeros, not its first 50.
    return handle_ != kNoHandle && ::ftruncate(fd, 0) == 0 &&
           ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool PartFile::writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    int fd = static_cast<int>(handle_);
    while (size > 0) {
        // pwrite leaves the shared file offset alone, so threads writing at once do not disturb
        // each other; a short write is continued from where it stopped.
        ssize_t done = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin forever.
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}

bool PartFile::flush() {
    return handle_ != kNoHandle && ::fdatasync(static_cast<int>(handle_)) == 0;
}

std::int64_t PartFile::size() const {
    struct stat info {};
    if (handle_ == kNoHandle || ::fstat(static_cast<int>(handle_), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool PartFile::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The flock belongs to the open file, whatever its name.
    return handle_ != kNoHandle && ::rename(from.c_str(), to.c_str()) == 0;
}

bool PartFile::renameAndClose(const std::filesystem::path& from, const std::filesystem::path& to) {
    const bool renamed = rename(from, to);
    close();
    return renamed;
}

void PartFile::close() {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
}

bool writeFileDurably(const std::filesystem::path& path, std::string_view bytes) {
    // O_TRUNC replaces any earlier content; false when a write, the fsync or the close fails, and
    // the descriptor is closed in every case.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        ssize_t done = ::write(fd, data, left);
        if (done < 0 && errno == EINTR) continue;
        ok = done > 0;
        if (ok) {
            data += done;
            left -= static_cast<std::size_t>(done);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// On POSIX the program path is used as nativePath gives it, with no prefix.
std::filesystem::path enginePath(std::string_view path) { return nativePath(path); }

}  // namespace zelbrin
