/*
 * Decides, before any download, the file each chapter of a book goes to, and later where that file
 * really is. planChapters builds each chapter's name, with an optional zero-padded number in
 * front, and lets chapterFilePaths turn the names into paths under the folder. chapterFilesOnDisk
 * takes planChapters' result and redirects paths to settled or copied files.
 */
#include "cli/chapter_plan.h"

#include <algorithm>
#include <set>
#include <string>

#include "download/chapter_files.h"
#include "download/free_name.h"
#include "download/safe_name.h"

namespace zelbrin::cli {
namespace {

// Pads with zeros up to `width` and adds a space, e.g. 7 at width 3 gives "007 "; a number longer
// than `width` is left unpadded.
Text numberPrefix(int number, int width) {
    Text digits = std::to_string(number);
    return Text(static_cast<std::size_t>(width) - std::min(digits.size(), std::size_t(width)),
                '0') +
           digits + " ";
}

}  // namespace

std::vector<ChapterJob> planChapters(const std::vector<ChapterEntry>& chapters,
                                     const Text& folderPrefix, bool numbered) {
    // The digit count of the chapter count, e.g. 120 chapters give width 3.
    const int width = static_cast<int>(std::to_string(chapters.size()).size());
    std::vector<Text> names;
    for (std::size_t k = 0; k < chapters.size(); ++k) {
        const int number = static_cast<int>(k) + 1;
        // The number goes in front of the safe name, so it is never cut away or made "_".
        names.push_back((numbered ? numberPrefix(number, width) : Text()) +
                        safeName(chapters[k].name));
    }
    // Read by index below, so paths[k] belongs to chapters[k].
    const std::vector<Text> paths = chapterFilePaths(names, folderPrefix);
    std::vector<ChapterJob> jobs;
    for (std::size_t k = 0; k < chapters.size(); ++k) {
        ChapterJob job;
        job.number = static_cast<int>(k) + 1;
        job.resId = chapters[k].resId;
        job.name = chapters[k].name;
        job.savePath = paths[k];
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::vector<ChapterJob> chapterFilesOnDisk(std::vector<ChapterJob> plan,
                                           const std::map<int, Text>& settled) {
    // Every planned path, so a "(n)" copy that is another chapter's own file is never taken.
    std::set<Text> planned;
    for (const ChapterJob& job : plan) planned.insert(job.savePath);
    for (ChapterJob& job : plan) {
        if (const auto found = settled.find(job.number); found != settled.end()) {
            job.savePath = found->second;
            continue;
        }
        // A chapter that has no usable path keeps its empty path.
        if (job.savePath.empty()) continue;
        const std::vector<Text> copies = existingCopies(job.savePath);
        // From the end of existingCopies' list, the first copy no chapter is planned under wins.
        for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy) {
            if (planned.count(*copy) > 0) continue;
            job.savePath = *copy;
            break;
        }
    }
    return plan;
}

}  // namespace zelbrin::cli
