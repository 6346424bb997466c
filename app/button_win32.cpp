// https://learn.microsoft.com/en-us/windows/win32/controls/button-styles
#include "app/button_win32.h"

namespace zelbrin {

// WS_TABSTOP puts the button in the Tab order that IsDialogMessageW walks in the main message
// loop.
bool PushButton::create(HWND parent, ControlPlace place, std::string_view text, int id) {
    hwnd_ = createControl(parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, place, text, id);
    // A null handle means creation failed, and the caller stops on false.
    return hwnd_ != nullptr;
}

}  // namespace zelbrin
