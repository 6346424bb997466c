// A test's own empty folder under the system's temporary folder, as most test programs set one
// up around the program under test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace zelbrin {

// A name no other test has, even in another run of the suite at the same moment (the plain
// and the sanitizer builds may run side by side): "<prefix>-<random number>-<test name>".
inline std::string uniqueTestName(const std::string& prefix) {
    return prefix + "-" + std::to_string(std::random_device{}()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The test's own folder under the system's temporary folder, empty and made.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / uniqueTestName(prefix);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A file of the test's own in the system's temporary folder (not made).
inline std::string testFilePath(const std::string& prefix) {
    return (std::filesystem::temp_directory_path() / uniqueTestName(prefix)).string();
}

}  // namespace zelbrin
