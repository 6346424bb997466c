// The fixture the download and fault tests share: the fake service serving one book of one
// chapter on a port the system picks and, where asked for, a folder of the test's own under the
// temporary folder; both are made before each test and gone after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_service.h"
#include "file_bytes.h"

namespace zelbrin::testing {

class OneChapterService : public ::testing::Test {
protected:
    // `folderPrefix` names the test's folder ("<prefix><clock>-<test name>"); "" makes none.
    OneChapterService(std::int64_t book, std::int64_t chapter, std::uint64_t size,
                      std::string folderPrefix = "");

    void SetUp() override;
    void TearDown() override;

    // "<base>/audio/<book>/<chapter>.mp3?<query>"
    std::string audioUrl(const std::string& query) const;
    // The chapter's path on the service, as its counters know it.
    std::string audioPath() const;

    std::unique_ptr<fake_service::FakeService> service_;
    std::filesystem::path dir_;

private:
    std::int64_t book_;
    std::int64_t chapter_;
    std::uint64_t size_;
    std::string folderPrefix_;
};

}  // namespace zelbrin::testing
