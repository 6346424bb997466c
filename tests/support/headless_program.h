// What a start of the program does, over a fresh headless window: the shared state with a new
// engine, the globals a run starts from, the window as `controls`, the service's address, the
// download folder, and the two timers wired to the download sequence. Destroying it is the
// program's end: the shared state released and `controls` cleared before the window goes.
#pragma once

#include <filesystem>

#include "text/text.h"
#include "ui/headless_controls.h"

namespace zelbrin::testing {

class HeadlessProgram {
public:
    HeadlessProgram(const Text& serviceAddress, const std::filesystem::path& downloadRoot);
    ~HeadlessProgram();
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    HeadlessControls& window() { return window_; }

private:
    HeadlessControls window_;
};

}  // namespace zelbrin::testing
