// https://learn.microsoft.com/en-us/windows/win32/winmsg/window-styles
// https://learn.microsoft.com/en-us/windows/win32/api/winuser/nf-winuser-isdialogmessagew
// https://learn.microsoft.com/en-us/windows/win32/menurc/wm-command
#include "app/main_window_win32.h"

#include <exception>
#include <string>

#include "app/shell.h"
#include "text/wide_text.h"
#include "ui/settings.h"

namespace zelbrin {

namespace {

// Registered once per instance: registerWindowClass keeps a class that already exists, so a second
// create does not fail on registration.
constexpr wchar_t kWindowClass[] = L"ZelbrinMainWindow";
constexpr int kIconResource = 1;
// Away from IDOK and IDCANCEL, which IsDialogMessage sends for Enter and Esc.
enum ControlId : int { kFetchId = 101, kDownloadId, kGroupId, kSiteId, kChatId };
// Distinct ids let onTimer route each WM_TIMER to its own handler; attach hands them to 时钟1 and
// 时钟2.
enum TimerId : UINT_PTR { kTimer1Id = 1, kTimer2Id = 2 };

// There is no thick frame and no maximize box, so the window keeps the fixed size its controls are
// laid out for.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

bool registerWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // An existing class is kept as it is, with its own procedure and icons; only the first call
    // fills in and registers a new one.
    if (GetClassInfoExW(instance, kWindowClass, &existing) != FALSE) {
        return true;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // COLOR_BTNFACE + 1 is the system-colour brush convention, which gives the dialog-like face
    // behind the controls.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass) != 0;
}

}  // namespace

// After WM_NCDESTROY hwnd_ is already null, so a window the user closed is not destroyed a second
// time.
MainWindow::~MainWindow() {
    if (hwnd_ != nullptr && IsWindow(hwnd_) != FALSE) {
        DestroyWindow(hwnd_);
    }
}

bool MainWindow::create(HINSTANCE instance, int showCommand) {
    if (!registerWindowClass(instance, windowProc)) {
        return false;
    }
    // Centres the window on the primary screen: a 1920-pixel-wide screen gives (1920 - 530) / 2 =
    // 695.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - kMainWindowWidth) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - kMainWindowHeight) / 2;
    const std::wstring caption = widen(kMainWindowCaption);
    // `this` travels as lpCreateParams, so windowProc can bind this object at WM_NCCREATE, before
    // it handles any other message.
    hwnd_ = CreateWindowExW(0, kWindowClass, caption.c_str(), kWindowStyle, left, top,
                            kMainWindowWidth, kMainWindowHeight, nullptr, nullptr, instance, this);
    // If a control fails, the window exists but was never shown, since the style has no
    // WS_VISIBLE; the destructor destroys it.
    if (hwnd_ == nullptr || !createControls()) {
        return false;
    }
    // The timers attach only once the window exists to own them, and they stay stopped until a
    // positive period is set.
    时钟1.attach(hwnd_, kTimer1Id);
    时钟2.attach(hwnd_, kTimer2Id);
    ShowWindow(hwnd_, showCommand);
    UpdateWindow(hwnd_);
    // Focus starts in the id box, so a book id can be typed at once.
    SetFocus(编辑框1.hwnd());
    return true;
}

// Creation order is the Tab order: id box, the two action buttons, the list, the contacts.
bool MainWindow::createControls() {
    // The && chain stops at the first control that fails, and the ones after it are never created.
    const HWND w = hwnd_;
    return 标签1.create(w, {48, 24, 24, 24}, "ID:") &&
           编辑框1.create(w, {80, 24, 112, 24}, "30025") &&
           按钮_获取.create(w, {248, 24, 72, 24}, "获取章节", kFetchId) &&
           按钮_下载.create(w, {344, 24, 72, 24}, "开始下载", kDownloadId) &&
           标签2.create(w, {8, 64, 32, 16}, "名称:") && 标签3.create(w, {40, 59, 112, 24}, "") &&
           标签5.create(w, {152, 64, 56, 16}, "章节数量:") &&
           标签4.create(w, {208, 64, 24, 16}, "") && 标签7.create(w, {248, 64, 32, 16}, "作者:") &&
           标签6.create(w, {280, 64, 80, 16}, "") && 标签9.create(w, {376, 64, 32, 16}, "主播:") &&
           标签8.create(w, {416, 64, 72, 16}, "") &&
           超级列表框1.create(w, {8, 96, 504, 168},
                              {{"编号", 80}, {"章节名", 200}, {"状态", 70}}) &&
           进度条1.create(w, {8, 272, 504, 24}) &&
           标签10.create(w, {8, 304, 504, 16}, "下载速度:0Mb") &&
           按钮1.create(w, {8, 344, 112, 24}, "点击加入QQ群", kGroupId) &&
           按钮2.create(w, {200, 344, 112, 24}, "软件官网", kSiteId) &&
           按钮3.create(w, {384, 344, 112, 24}, "联系QQ", kChatId);
}

// Label::标签10, and any value outside the listed ones, falls through to 标签10.
StaticLabel& MainWindow::label(Label label) {
    switch (label) {
        case Label::标签3:
            return 标签3;
        case Label::标签4:
            return 标签4;
        case Label::标签6:
            return 标签6;
        case Label::标签8:
            return 标签8;
        case Label::标签10:
            break;
    }
    return 标签10;
}

// Any Command other than 按钮_获取 sets the download handler; likewise, any Timer other than 时钟1 sets
// the second tick handler.
void MainWindow::setCommandHandler(Command command, std::function<void()> handler) {
    (command == Command::按钮_获取 ? fetchHandler_ : downloadHandler_) = std::move(handler);
}

void MainWindow::setTimerHandler(Timer timer, std::function<void()> handler) {
    (timer == Timer::时钟1 ? tick1Handler_ : tick2Handler_) = std::move(handler);
}

void MainWindow::setAddressOpener(std::function<void(std::string_view)> opener) {
    openAddress_ = std::move(opener);
}

void MainWindow::setFailureReporter(std::function<void(std::string_view)> reporter) {
    reportFailure_ = std::move(reporter);
}

// Handlers are the program's own code; nothing they might throw may cross into Windows. A
// handler that fails has left its work half done (a book half listed), so carrying on would
// only hide it: the person is told which handler failed and how, and the program ends.
void MainWindow::runHandler(std::string_view name, const std::function<void()>& handler) noexcept {
    // A handler is skipped when none is set, or once a failure is being reported, because the
    // report's message box loop still delivers clicks and WM_TIMER.
    if (!handler || failing_) {
        return;
    }
    try {
        handler();
    } catch (const std::exception& error) {
        failed(name, error.what());
    } catch (...) {
        failed(name, "未知错误");
    }
}

void MainWindow::failed(std::string_view name, std::string_view what) noexcept {
    failing_ = true;  // the message box runs a loop of its own, where timers still tick
    try {
        // Any throw while building or showing the report is swallowed below, so a failure during
        // the report still ends the program.
        const std::string message =
            std::string(name) + " 的处理出错：" + std::string(what) + "\r\n程序将结束。";
        if (reportFailure_) {
            reportFailure_(message);
        } else {
            const std::wstring text = widen(message);
            const std::wstring caption = widen(kMainWindowCaption);
            MessageBoxW(hwnd_, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
        }
    } catch (...) {
        // Ending the program is what matters; the report was the best that could be done.
    }
    // The check is skipped once WM_NCDESTROY has cleared hwnd_.
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
    }
    // After WM_DESTROY's own PostQuitMessage(0): the last exit code posted is the one WM_QUIT
    // carries.
    PostQuitMessage(kExitHandlerFailed);
}

void MainWindow::onCommand(int id) {
    // The address stays empty for the two action buttons, which return before reaching the lambda
    // that captures it by reference.
    std::string_view address;
    switch (id) {
        case kFetchId:
            runHandler("按钮_获取", fetchHandler_);
            return;
        case kDownloadId:
            runHandler("按钮_下载", downloadHandler_);
            return;
        case kGroupId:
            address = settings::kGroupInviteAddress;
            break;
        case kSiteId:
            address = settings::kSiteAddress;
            break;
        case kChatId:
            address = settings::kChatAddress;
            break;
        default:
            return;
    }
    // The opener runs through runHandler too, so a throwing opener is reported and ends the
    // program like any other handler.
    runHandler("联系按钮",
               [&] { openAddress_ ? openAddress_(address) : openContactLink(address); });
}

void MainWindow::onTimer(UINT_PTR id) {
    if (id == kTimer1Id) {
        runHandler("时钟1", tick1Handler_);
    } else if (id == kTimer2Id) {
        runHandler("时钟2", tick2Handler_);
    }
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // Only clicks from child controls are handled, and their lParam holds the control's
            // handle; menu and accelerator commands carry lParam 0 and are dropped.
            if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                onCommand(LOWORD(wParam));
            }
            return 0;
        case WM_TIMER:
            // The wParam of WM_TIMER is the id the timer was attached with.
            onTimer(wParam);
            return 0;
        case WM_DESTROY:
            // The loop ends with the last window, and this is the only one.
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message that carries the CREATESTRUCT; any message before it finds
    // no object and goes to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<MainWindow*>(create->lpCreateParams);
        self->hwnd_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Clearing the pointer on the last message keeps any later message from reaching the object,
    // and a null hwnd_ tells the destructor there is nothing left to destroy.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

int runMessageLoop(HWND mainWindow) {
    MSG message{};
    // GetMessageW returns -1 on error, so the loop ends on an error as well as on WM_QUIT.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Checked before IsDialogMessage, which would turn Esc into an IDCANCEL command.
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE &&
            IsWindow(mainWindow) != FALSE) {
            SendMessageW(mainWindow, WM_CLOSE, 0, 0);
            continue;
        }
        // IsDialogMessageW handles Tab and arrow-key movement between the child controls; a
        // message it took is not dispatched again.
        if (IsWindow(mainWindow) != FALSE && IsDialogMessageW(mainWindow, &message) != FALSE) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // After WM_QUIT, wParam holds the code given to the last PostQuitMessage, so it is
    // kExitHandlerFailed when failed() posted last.
    return static_cast<int>(message.wParam);
}

}  // namespace zelbrin
