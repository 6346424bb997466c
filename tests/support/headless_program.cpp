/*
 * Starts one program run over the owned window and undoes it on destruction, so each test gets a
 * fresh engine and fresh globals.
 */
#include "headless_program.h"

#include "download/download.h"
#include "download/sequence.h"
#include "ui/shared_state.h"

namespace zelbrin::testing {

HeadlessProgram::HeadlessProgram(const Text& serviceAddress,
                                 const std::filesystem::path& downloadRoot) {
    initSharedState(makeDownloader());
    currentRow = 0;
    // These globals outlive each object, so every start zeroes the row and chapter counters.
    chapterSize = chapterDone = chapterReceived = 0;
    controls = &window_;
    serviceBase = serviceAddress;
    setDownloadRoot(downloadRoot.string());
    window_.setTimerHandler(Timer::时钟1, onSequenceTick);
    window_.setTimerHandler(Timer::时钟2, onSpeedTick);
}

HeadlessProgram::~HeadlessProgram() {
    controls = nullptr;
    releaseSharedState();
}

}  // namespace zelbrin::testing
