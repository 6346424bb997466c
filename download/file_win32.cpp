// https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-writefile (an OVERLAPPED
// offset on a synchronous handle writes at that offset),
// https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-setfileinformationbyhandle
// (FileRenameInfo renames through an open handle) and
// https://learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation ("\\?\").
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "download/part_file.h"
#include "download/paths.h"

namespace zelbrin {

PartFile::~PartFile() { close(); }

PartFile::Open PartFile::open(const std::filesystem::path& path) {
    close();
    // OPEN_ALWAYS keeps what the file holds; sharing only reading makes a second writer's open
    // fail with ERROR_SHARING_VIOLATION for as long as this handle is open. DELETE access lets
    // the handle itself give the file its final name.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ | DELETE, FILE_SHARE_READ,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? Open::busy : Open::failed;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return Open::opened;
}

namespace {

bool setEnd(HANDLE h, std::int64_t size) {
    LARGE_INTEGER end;
    end.QuadPart = size;
    return SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

}  // namespace

bool PartFile::reset(std::int64_t size) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    return handle_ != kNoHandle && setEnd(h, 0) && setEnd(h, size);
}

bool PartFile::writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD done = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(size), &done, &at) || done == 0) return false;
        data += done;
        size -= done;
        offset += done;
    }
    return true;
}

// https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-flushfilebuffers
bool PartFile::flush() {
    return handle_ != kNoHandle && FlushFileBuffers(reinterpret_cast<HANDLE>(handle_));
}

std::int64_t PartFile::size() const {
    LARGE_INTEGER value;
    if (handle_ == kNoHandle || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &value))
        return -1;
    return value.QuadPart;
}

bool PartFile::rename(const std::filesystem::path&, const std::filesystem::path& to) {
    // Renamed through this handle, so the lock stays on: MoveFileExW would need the handle
    // closed first (it shares no deletion), and another download could take the file between.
    if (handle_ == kNoHandle) return false;
    const std::wstring name = to.wstring();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

bool PartFile::renameAndClose(const std::filesystem::path& from, const std::filesystem::path& to) {
    const bool renamed = rename(from, to);
    close();
    return renamed;
}

void PartFile::close() {
    if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNoHandle;
}

bool writeFileDurably(const std::filesystem::path& path, std::string_view bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size() && FlushFileBuffers(h);
    return CloseHandle(h) && ok;
}

std::filesystem::path enginePath(std::string_view path) {
    std::wstring wide = nativePath(path).wstring();
    if (wide.size() < MAX_PATH || wide.starts_with(L"\\\\?\\")) return wide;
    // The prefix turns off all normalising, so the path must be absolute with backslashes.
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return wide;
    full.resize(written);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace zelbrin
