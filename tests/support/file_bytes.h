// A whole file read in one go, as bytes or as text; empty when it cannot be read. Read byte by
// byte through a stream iterator, a 4 MB chapter took a second or more under ThreadSanitizer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelbrin::testing {

template <typename Container>
Container readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Container bytes(static_cast<std::size_t>(in.tellg()), {});
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    return readWhole<std::vector<std::uint8_t>>(path);
}

inline std::string readText(const std::filesystem::path& path) {
    return readWhole<std::string>(path);
}

}  // namespace zelbrin::testing
