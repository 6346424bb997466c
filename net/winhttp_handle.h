// Owner of one WinHTTP handle (session, connection or request). close() may race with the
// owner's use of the handle from another thread: that is how a blocked WinHTTP call is
// cancelled (https://learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpclosehandle).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>

namespace zelbrin {

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InternetHandle() { close(); }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    HINTERNET get() const { return handle_.load(); }
    explicit operator bool() const { return get() != nullptr; }
    void close() {
        if (HINTERNET h = handle_.exchange(nullptr)) WinHttpCloseHandle(h);
    }
    void reset(HINTERNET handle) {
        close();
        handle_ = handle;
    }

private:
    std::atomic<HINTERNET> handle_;
};

}  // namespace zelbrin
