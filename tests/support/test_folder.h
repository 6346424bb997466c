// A test's own empty folder under the system's temporary folder, as most test programs set one
// up around the program under test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zelbrin {

// "<prefix>-<random seed>-<test name>", emptied and made: tests running at once, or the same
// test in two runs of the suite, never share a folder.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         (prefix + "-" + std::to_string(unit.random_seed()) + "-" +
                                          unit.current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace zelbrin
