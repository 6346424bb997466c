// The real main window under Wine: created in this process and driven with messages.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/controls_win32.h"
#include "app/main_window_win32.h"
#include "app/window_events_win32.h"
#include "download/download.h"
#include "fake_service.h"
#include "text/wide_text.h"
#include "ui/settings.h"
#include "ui/shared_state.h"

namespace zelbrin {
namespace {

// Handles what is queued for this thread (sent messages from other threads included).
void pumpMessages(DWORD forMs) {
    // The loop body runs at least once, so a call with 0 still handles everything already queued.
    const DWORD end = GetTickCount() + forMs;
    do {
        MSG message;
        // Peeking also delivers messages sent to this thread from other threads, which a blocked
        // SendMessage on another thread depends on.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Waits up to 10 ms for new input rather than spinning, which leaves time for timer
        // messages to arrive.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() < end);
}

// GetWindowRect gives screen coordinates. Mapping its two corner points into the parent gives the
// same left, top, right, bottom values that the layout table lists.
RECT clientRect(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

LONG style(HWND window) { return GetWindowLongW(window, GWL_STYLE); }

// Each test gets a newly created main window and a WindowControls bound to it. The shared state is
// set up before the window is created and released after the test.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the list view and progress bar classes, which the window's creation needs.
        INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX),
                                    ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&common);
        initSharedState(makeDownloader());
        ASSERT_TRUE(window_.create(GetModuleHandleW(nullptr)));
        // The shared controls pointer is set only once the window exists. TearDown clears it
        // before the shared state is released.
        controls = &controls_;
    }

    void TearDown() override {
        controls = nullptr;
        releaseSharedState();
    }

    // WM_CHAR is what a translated key press delivers, so the edit box's character filter sees
    // each key. An lParam of 1 is a repeat count of one.
    void type(HWND control, const std::wstring& keys) {
        for (wchar_t key : keys) {
            SendMessageW(control, WM_CHAR, key, 1);
        }
    }

    // Declared before controls_ so that the window is built first, since controls_ is constructed
    // from a reference to it.
    MainWindow window_;
    WindowControls controls_{window_};
};

TEST_F(MainWindowTest, FixedDialogFrameCentredWithCaption) {
    const HWND main = window_.hwnd();
    EXPECT_EQ(windowText(main), "Zelbrin懒人听书下载工具");
    RECT outer;
    GetWindowRect(main, &outer);
    EXPECT_EQ(outer.right - outer.left, 530);
    EXPECT_EQ(outer.bottom - outer.top, 411);
    // The window is centred on the screen. On a 1920-pixel-wide screen, for example, (1920 - 530)
    // / 2 = 695.
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 530) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 411) / 2);
    const LONG frame = style(main);
    EXPECT_EQ(frame & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    // Without these styles the window cannot be maximised or resized by dragging.
    EXPECT_EQ(frame & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_EQ(GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    // Its own icon, 32 x 32 with an alpha channel.
    const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(main, GCLP_HICON));
    ICONINFO info{};
    // GetIconInfo hands back bitmaps that the caller must delete, which happens once their size is
    // read.
    ASSERT_NE(GetIconInfo(icon, &info), FALSE);
    BITMAP color{};
    GetObjectW(info.hbmColor, sizeof color, &color);
    EXPECT_EQ(color.bmWidth, 32);
    EXPECT_EQ(color.bmHeight, 32);
    EXPECT_EQ(color.bmBitsPixel, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // Keyboard focus starts in the id box, so a person can type the book id straight away.
    EXPECT_EQ(GetFocus(), window_.编辑框1.hwnd());
}

TEST_F(MainWindowTest, EveryControlAtItsPlaceWithItsTextFontAndTabStop) {
    MainWindow& w = window_;
    // The default GUI font is a stock object, so every control must return this same handle.
    static const HGDIOBJ guiFont = GetStockObject(DEFAULT_GUI_FONT);
    const struct {
        const char* name;
        HWND control;
        RECT place;
        const char* text;
        bool tabStop;
    } cases[] = {
        {"标签1", w.标签1.hwnd(), {48, 24, 72, 48}, "ID:", false},
        {"编辑框1", w.编辑框1.hwnd(), {80, 24, 192, 48}, "30025", true},
        {"按钮_获取", w.按钮_获取.hwnd(), {248, 24, 320, 48}, "获取章节", true},
        {"按钮_下载", w.按钮_下载.hwnd(), {344, 24, 416, 48}, "开始下载", true},
        {"标签2", w.标签2.hwnd(), {8, 64, 40, 80}, "名称:", false},
        {"标签3", w.标签3.hwnd(), {40, 59, 152, 83}, "", false},
        {"标签5", w.标签5.hwnd(), {152, 64, 208, 80}, "章节数量:", false},
        {"标签4", w.标签4.hwnd(), {208, 64, 232, 80}, "", false},
        {"标签7", w.标签7.hwnd(), {248, 64, 280, 80}, "作者:", false},
        {"标签6", w.标签6.hwnd(), {280, 64, 360, 80}, "", false},
        {"标签9", w.标签9.hwnd(), {376, 64, 408, 80}, "主播:", false},
        {"标签8", w.标签8.hwnd(), {416, 64, 488, 80}, "", false},
        {"超级列表框1", w.超级列表框1.hwnd(), {8, 96, 512, 264}, "", true},
        {"进度条1", w.进度条1.hwnd(), {8, 272, 512, 296}, "", false},
        {"标签10", w.标签10.hwnd(), {8, 304, 512, 320}, "下载速度:0Mb", false},
        {"按钮1", w.按钮1.hwnd(), {8, 344, 120, 368}, "点击加入QQ群", true},
        {"按钮2", w.按钮2.hwnd(), {200, 344, 312, 368}, "软件官网", true},
        {"按钮3", w.按钮3.hwnd(), {384, 344, 496, 368}, "联系QQ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.control, nullptr);
        const RECT place = clientRect(c.control);
        EXPECT_EQ(place.left, c.place.left);
        EXPECT_EQ(place.top, c.place.top);
        EXPECT_EQ(place.right, c.place.right);
        EXPECT_EQ(place.bottom, c.place.bottom);
        EXPECT_EQ(windowText(c.control), c.text);
        EXPECT_EQ((style(c.control) & WS_TABSTOP) != 0, c.tabStop);
        EXPECT_NE(style(c.control) & WS_VISIBLE, 0);
        EXPECT_NE(IsWindowEnabled(c.control), FALSE);
        // Handles are compared by identity, not by how the font looks.
        EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(c.control, WM_GETFONT, 0, 0)), guiFont);
    }
}

TEST_F(MainWindowTest, ListIsAGridReportWithThreeColumnsAndTheBarAndTimersStartAtZero) {
    const HWND list = window_.超级列表框1.hwnd();
    const LONG listStyle = style(list);
    EXPECT_EQ(listStyle & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_NE(listStyle & LVS_SINGLESEL, 0);
    EXPECT_EQ(listStyle & (LVS_NOSORTHEADER | LVS_NOCOLUMNHEADER | LVS_EDITLABELS |
                           LVS_SORTASCENDING | LVS_SORTDESCENDING),
              0);
    const auto extended = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    EXPECT_NE(extended & LVS_EX_GRIDLINES, 0);
    // Without full-row select, clicking a row highlights only the first cell, and there are no
    // check boxes.
    EXPECT_EQ(extended & (LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES), 0);

    const struct {
        const char* title;
        int width;
    } columns[] = {{"编号", 80}, {"章节名", 200}, {"状态", 70}};
    // Columns are read back in the order they were inserted.
    int index = 0;
    for (const auto& c : columns) {
        SCOPED_TRACE(c.title);
        wchar_t title[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title;
        column.cchTextMax = 64;
        ASSERT_NE(SendMessageW(list, LVM_GETCOLUMNW, index++, reinterpret_cast<LPARAM>(&column)),
                  0);
        EXPECT_EQ(narrow(title), c.title);
        EXPECT_EQ(column.cx, c.width);
    }
    // Asking for a fourth column must fail, which shows the list has exactly three.
    EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNW, 3, reinterpret_cast<LPARAM>(&columns)), 0);
    EXPECT_EQ(controls_.rowCount(), 0);

    PBRANGE range{};
    // With FALSE as wParam the range is written into the PBRANGE structure.
    SendMessageW(window_.进度条1.hwnd(), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(window_.进度条1.position(), 0);
    // Both timers start stopped, which reads as a period of 0.
    EXPECT_EQ(controls_.timerPeriod(Timer::时钟1), 0);
    EXPECT_EQ(controls_.timerPeriod(Timer::时钟2), 0);
}

TEST_F(MainWindowTest, IdBoxDropsTypedLettersButNotControlKeysOrPastes) {
    const HWND box = window_.编辑框1.hwnd();
    static const struct {
        const wchar_t* typed;
        const char* kept;
    } cases[] = {{L"a1-b2", "1-2"}, {L"9-8-", "9-8-"}, {L"x y.", ""}, {L"12\b", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        window_.编辑框1.setText("");
        type(box, c.typed);
        EXPECT_EQ(controls_.editText(), c.kept);
    }
    window_.编辑框1.setText("");
    // A replaced selection does not go through WM_CHAR, so the letters survive.
    SendMessageW(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"ab3"));  // as a paste does
    EXPECT_EQ(controls_.editText(), "ab3");
}

TEST_F(MainWindowTest, TimersTickUntilStoppedAndKeepTheirPeriod) {
    int ticks = 0;
    window_.setTimerHandler(Timer::时钟2, [&] { ++ticks; });
    static const struct {
        int written;
        int period;
    } cases[] = {{20, 20}, {20, 20}, {-1, 0}, {30, 30}};
    for (const auto& c : cases) {
        controls_.setTimerPeriod(Timer::时钟2, c.written);
        EXPECT_EQ(controls_.timerPeriod(Timer::时钟2), c.period);
    }
    pumpMessages(300);
    EXPECT_GT(ticks, 0);
    controls_.setTimerPeriod(Timer::时钟2, 0);
    // These 50 ms let any tick that was already queued be handled before counting. The next 200 ms
    // must then add no ticks.
    pumpMessages(50);
    const int stoppedAt = ticks;
    pumpMessages(200);
    EXPECT_EQ(ticks, stoppedAt);
}

TEST_F(MainWindowTest, FetchButtonFillsLabelsAndRows) {
    namespace fake = fake_service;
    fake::Book book;
    book.id = 777;
    book.name = reinterpret_cast<const char*>(u8"测试之书");
    book.author = reinterpret_cast<const char*>(u8"某作者");
    book.narrator = reinterpret_cast<const char*>(u8"某主播");
    for (int n = 1; n <= 12; ++n) {
        book.chapters.push_back({777000 + n,
                                 reinterpret_cast<const char*>(u8"第") + std::to_string(n) +
                                     reinterpret_cast<const char*>(u8"集"),
                                 1024,
                                 {}});
    }
    book.total = 12;
    fake::FakeService service(fake::Catalogue{{book}});
    ASSERT_TRUE(service.start(0));
    // The global service address is swapped only for the click. BM_CLICK is sent, not posted, and
    // returns after the handler is done, so it can be restored right away.
    const Text savedBase = serviceBase;
    serviceBase = service.baseUrl();
    connectWindowEvents(window_);

    window_.编辑框1.setText("");
    type(window_.编辑框1.hwnd(), L"777");
    SendMessageW(window_.按钮_获取.hwnd(), BM_CLICK, 0, 0);
    serviceBase = savedBase;

    EXPECT_EQ(window_.标签3.text(), "测试之书");
    EXPECT_EQ(window_.标签4.text(), "12");
    EXPECT_EQ(window_.标签6.text(), "某作者");
    EXPECT_EQ(window_.标签8.text(), "某主播");
    ASSERT_EQ(controls_.rowCount(), 12);
    EXPECT_EQ(controls_.cellText(0, 0), "777001");
    EXPECT_EQ(controls_.cellText(11, 1), "第12集");
    // Every new row's status column reads 待下载.
    EXPECT_EQ(controls_.cellText(11, 2), "待下载");
    // All 12 rows came from a single request for this page.
    EXPECT_EQ(service.requestCount("/ajax/book/777/1/10"), 1);
}

TEST_F(MainWindowTest, CellsSetFromAnotherThreadReachTheList) {
    controls_.addRow("1");
    controls_.addRow("2");
    bool finished = false;
    std::thread engine([&] {
        controls_.setCell(1, 2, "42%");  // waits until this thread's loop carries it out
        finished = true;
    });
    // The five-second limit turns a message that never arrives into a failure instead of a hang.
    const DWORD end = GetTickCount() + 5000;
    while (!finished && GetTickCount() < end) {
        pumpMessages(10);
    }
    // Joined before the cell is read, so the other thread's call has finished.
    engine.join();
    EXPECT_EQ(controls_.cellText(1, 2), "42%");
}

TEST_F(MainWindowTest, ContactButtonsOpenTheirAddresses) {
    std::vector<std::string> opened;
    // Replacing the opener records addresses instead of opening them. The expected order matches
    // the order the buttons are clicked.
    window_.setAddressOpener([&](std::string_view address) { opened.emplace_back(address); });
    for (HWND button : {window_.按钮1.hwnd(), window_.按钮2.hwnd(), window_.按钮3.hwnd()}) {
        SendMessageW(button, BM_CLICK, 0, 0);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{std::string(settings::kGroupInviteAddress),
                                                std::string(settings::kSiteAddress),
                                                std::string(settings::kChatAddress)}));
}

TEST_F(MainWindowTest, EscapeClosesFromAnyControlAndEndsTheLoopWithZero) {
    MainWindow& w = window_;
    const HWND focusable[] = {w.编辑框1.hwnd(), w.超级列表框1.hwnd(), w.按钮3.hwnd()};
    for (HWND control : focusable) {
        // A separate window for each control, because Esc destroys it. The fixture's window stays
        // and is checked at the end.
        MainWindow window;
        ASSERT_TRUE(window.create(GetModuleHandleW(nullptr)));
        // The same control of the fresh window: found by its place in the creation order.
        HWND target = GetWindow(window.hwnd(), GW_CHILD);
        // Counts the steps from the first child to the control in the fixture's window. The same
        // number of steps in the fresh window reaches the matching control.
        for (HWND c = GetWindow(w.hwnd(), GW_CHILD); c != control; c = GetWindow(c, GW_HWNDNEXT)) {
            target = GetWindow(target, GW_HWNDNEXT);
        }
        const HWND main = window.hwnd();
        SetFocus(target);
        PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0);
        // Closing with Esc ends the loop with exit code 0.
        EXPECT_EQ(runMessageLoop(main), 0);
        EXPECT_FALSE(IsWindow(main));
    }
    EXPECT_TRUE(IsWindow(w.hwnd()));
}

// The text of the first message box captioned like the main window, which it then closes with
// OK; empty when none comes within five seconds.
Text closeMessageBox() {
    const std::wstring caption = widen(kMainWindowCaption);
    // 500 tries of 10 ms each make the five-second limit.
    for (int wait = 0; wait < 500; ++wait) {
        if (const HWND box = FindWindowW(L"#32770", caption.c_str())) {
            wchar_t text[512] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message box's text control
            // Posted so this thread does not wait on the box while it closes.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return narrow(text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// A handler that throws leaves its work half done: the person is told which one failed and
// why, and the program ends with kExitHandlerFailed instead of carrying on silently.
TEST_F(MainWindowTest, AFailingHandlerIsReportedAndEndsTheProgram) {
    enum class Report { kReporter, kMessageBox };
    static const struct {
        const char* what;
        bool timer;
        bool standardException;
        Report report;
        Text reported;
    } cases[] = {
        {"fetch button", false, true, Report::kReporter,
         "按钮_获取 的处理出错：chapter list\r\n程序将结束。"},
        {"timer", true, false, Report::kReporter, "时钟1 的处理出错：未知错误\r\n程序将结束。"},
        // The box's loop dispatches the timer again: no second box comes.
        {"timer, message box", true, true, Report::kMessageBox,
         "时钟1 的处理出错：chapter list\r\n程序将结束。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow window;
        ASSERT_TRUE(window.create(GetModuleHandleW(nullptr)));
        const HWND main = window.hwnd();
        std::vector<Text> reports;
        if (c.report == Report::kReporter) {
            window.setFailureReporter(
                [&](std::string_view message) { reports.emplace_back(message); });
        }
        int runs = 0;
        // standard is captured by value, so each case's handler keeps its own kind of throw.
        const auto failing = [&, standard = c.standardException] {
            ++runs;
            if (standard) throw std::runtime_error("chapter list");
            // A throw that is not a standard exception is reported as 未知错误.
            throw 42;
        };
        if (c.timer) {
            window.setTimerHandler(Timer::时钟1, failing);
            window.timer(Timer::时钟1).setPeriod(10);
        } else {
            window.setCommandHandler(Command::按钮_获取, failing);
            // Posted, not sent, so the handler runs inside runMessageLoop below, whose return
            // value reports the failure.
            PostMessageW(main, WM_COMMAND, MAKEWPARAM(101, BN_CLICKED),
                         reinterpret_cast<LPARAM>(window.按钮_获取.hwnd()));
        }
        std::thread boxCloser;
        // Without a reporter the failure appears in a message box, which blocks this thread's
        // loop. Another thread reads the box's text and closes it.
        if (c.report == Report::kMessageBox) {
            boxCloser = std::thread([&] { reports.push_back(closeMessageBox()); });
        }
        EXPECT_EQ(runMessageLoop(main), kExitHandlerFailed);
        if (boxCloser.joinable()) boxCloser.join();
        EXPECT_FALSE(IsWindow(main));
        // A single run even with a 10 ms timer: the failing handler is not called a second time
        // before the program ends.
        EXPECT_EQ(runs, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.reported);
    }
    // Failures in the extra windows leave the fixture's own window open.
    EXPECT_TRUE(IsWindow(window_.hwnd()));
}

}  // namespace
}  // namespace zelbrin
