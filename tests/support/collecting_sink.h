// A stream sink that keeps a whole answer's body, for tests of the streamed GET.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/http_stream.h"

namespace zelbrin {

struct CollectingSink : StreamSink {
    Bytes body;
    bool onResponse(int, std::string_view) override { return true; }
    bool onBody(const std::uint8_t* data, std::size_t size) override {
        body.insert(body.end(), data, data + size);
        return true;
    }
};

}  // namespace zelbrin
