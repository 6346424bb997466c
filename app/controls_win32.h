// The Controls interface over the real window.
#pragma once

#include "app/main_window_win32.h"
#include "ui/controls.h"

namespace zelbrin {

// Gives the Controls interface the main window's real controls, so the shared code reaches them
// through `controls` without touching Win32 handles.
class WindowControls final : public Controls {
public:
    explicit WindowControls(MainWindow& window) : window_(window) {}

    Text editText() const override;
    void setLabelText(Label label, std::string_view text) override;
    Text labelText(Label label) const override;
    int addRow(std::string_view column0) override;
    void setCell(int row, int column, std::string_view text) override;
    Text cellText(int row, int column) const override;
    int rowCount() const override;
    void setProgress(int position) override;
    void setTimerPeriod(Timer timer, int periodMs) override;
    int timerPeriod(Timer timer) const override;
    void showMessage(std::string_view text, std::string_view caption) override;

private:
    // Held by reference, so the window must outlive this object; runProgram builds the window
    // first, so it is destroyed after this.
    MainWindow& window_;
};

}  // namespace zelbrin
