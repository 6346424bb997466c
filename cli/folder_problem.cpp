#include "cli/folder_problem.h"

#include <filesystem>
#include <system_error>

#include "download/paths.h"
#include "text/charset.h"

namespace zelbrin::cli {

Text folderProblem(const Text& folder) {
    namespace fs = std::filesystem;
    // The nearest part of the path that exists tells more than the error of the whole: a file
    // there is "File exists" to the system, which reads as if the folder were there.
    fs::path existing = nativePath(folder);
    std::error_code error;
    while (existing.has_relative_path() && !fs::exists(existing, error))
        existing = existing.parent_path();
    if (fs::exists(existing, error) && !fs::is_directory(existing, error)) {
        const auto shown = existing.u8string();
        return "a file is in the way at " +
               utf8ToGbk(
                   std::string_view(reinterpret_cast<const char*>(shown.data()), shown.size()));
    }
    fs::create_directories(nativePath(folder), error);
    return error ? utf8ToGbk(error.message()) : Text();
}

}  // namespace zelbrin::cli
