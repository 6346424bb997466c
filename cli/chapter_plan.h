// Which file each chapter goes to, decided before anything is downloaded.
#pragma once

#include <map>
#include <vector>

#include "catalogue/chapter_page.h"
#include "cli/chapter_job.h"

namespace zelbrin::cli {

// One job per chapter of the book, in order, each saved under `folderPrefix` (ending in "\")
// with the window's safe names. With `numbered` each name starts with the chapter's number,
// zero-padded to the width of the chapter count ("007 第七章"). A name an earlier chapter
// already has gets "(1)", "(2)", ... as the engine would give it, so every chapter has a file of
// its own and a rerun finds each where the first run left it, whatever range either asked for.
// Chapters whose path cannot be made short enough get an empty savePath.
std::vector<ChapterJob> planChapters(const std::vector<ChapterEntry>& chapters,
                                     const Text& folderPrefix, bool numbered);

// `plan` with each savePath where the chapter's file is: `settled` (by chapter number) for the
// chapters a run found or saved under another name; for the others the last "(n)" copy of the
// planned name that no other chapter is planned under, since one is written only when a file not
// the chapter's holds the name; else the planned path.
std::vector<ChapterJob> chapterFilesOnDisk(std::vector<ChapterJob> plan,
                                           const std::map<int, Text>& settled);

}  // namespace zelbrin::cli
