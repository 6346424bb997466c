// https://learn.microsoft.com/windows/win32/procthread/creating-a-child-process-with-redirected-input-and-output
// https://learn.microsoft.com/cpp/c-language/parsing-c-command-line-arguments (the quoting)
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"

namespace zelbrin::cli {
namespace {

// Makes two passes: the first call measures the UTF-16 length and the second fills a buffer of
// exactly that length.
std::wstring wide(const std::string& utf8) {
    // Empty input returns at once, so a zero length never reaches MultiByteToWideChar.
    if (utf8.empty()) return {};
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), units);
    return text;
}

// One argument as CommandLineToArgvW will read it back: quoted, with the backslashes before a
// quote (and before the closing quote) doubled.
std::wstring argumentText(const std::wstring& argument) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    // Backslashes are counted and held back until the next character shows whether they come
    // before a quote. Example: a\"b becomes "a\\\"b" (1 × 2 + 1 = 3 backslashes, then the quote).
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// Closes the handle on scope exit. Both null and INVALID_HANDLE_VALUE count as empty, because
// CreateFileW reports failure with the latter.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (valid()) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE inheritableFile(const std::wstring& path) {
    // The handle is made inheritable so the child can use it as its standard handle. CREATE_ALWAYS
    // empties a file left by an earlier run.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string readWhole(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workFolder) {
    // CMake names the program by its path on the building machine; under Wine that is drive Z:.
    std::wstring programPath = wide(program.starts_with('/') ? "Z:" + program : program);
    for (wchar_t& c : programPath) {
        if (c == L'/') c = L'\\';
    }
    // The program's own path is quoted as the first argument, the same way as the others.
    std::wstring commandLine = argumentText(programPath);
    for (const auto& argument : arguments) commandLine += L" " + argumentText(wide(argument));

    const std::wstring outPath = wide(workFolder) + L"\\stdout";
    const std::wstring errPath = wide(workFolder) + L"\\stderr";
    ProgramRun run;
    {
        OwnedHandle out(inheritableFile(outPath));
        OwnedHandle err(inheritableFile(errPath));
        if (!out.valid() || !err.valid()) return run;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        // Standard input is passed through from the test process unchanged.
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                            nullptr, nullptr, &startup, &process)) {
            return run;
        }
        OwnedHandle processHandle(process.hProcess);
        OwnedHandle threadHandle(process.hThread);
        // There is no timeout: a program that never ends stops the test here.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        // If the exit code cannot be read, exitCode stays -1.
        if (GetExitCodeProcess(process.hProcess, &code)) run.exitCode = static_cast<int>(code);
    }
    run.out = readWhole(outPath);
    run.err = readWhole(errPath);
    return run;
}

}  // namespace zelbrin::cli
