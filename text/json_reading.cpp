// A script engine evaluates the service's JSON as an expression, which takes a little more than
// strict JSON. A pass over the text first turns what the engine takes into what nlohmann takes,
// then a builder of its own makes the value and puts the infinities back.
#include "text/json_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace zelbrin {
namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a «\uXXXX» escape at `at`, or -1.
int escapedUnit(const std::string& text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        if (!isHex(text[k])) return -1;
    }
    return static_cast<int>(std::strtol(text.substr(at + 2, 4).c_str(), nullptr, 16));
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct Prepared {
    std::string text;
    // Infinite numbers by their place among the numbers of `text`, where they stand as 0.
    std::vector<std::pair<std::size_t, double>> infinities;
};

class Preparer {
public:
    explicit Preparer(const std::string& text) : in_(text) {}

    std::optional<Prepared> run() {
        while (at_ < in_.size()) {
            const char c = in_[at_];
            if (c == '"') {
                copyString();
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                copyNumber();
            } else if (c == '[' || c == '{') {
                open(c);
            } else if (c == ']' || c == '}') {
                if (!close(c)) return std::nullopt;
            } else {
                sink() += c;
                ++at_;
            }
        }
        if (cutting()) return std::nullopt;  // the text ends inside the part left out
        return std::move(out_);
    }

private:
    bool cutting() const { return depth_ > kMaxJsonDepth + 1; }
    std::string& sink() { return cutting() ? cut_ : out_.text; }

    void copyString() {
        std::string& to = sink();
        to += in_[at_++];
        while (at_ < in_.size() && in_[at_] != '"') {
            const char c = in_[at_];
            if (c == '\\') {
                copyEscape(to);
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') {
                // Evaluation takes a raw tab and the like; a raw line break ends the literal
                // badly, so nlohmann's refusal of it stands.
                static const char kHex[] = "0123456789abcdef";
                to += "\\u00";
                to += kHex[(c >> 4) & 0xF];
                to += kHex[c & 0xF];
                ++at_;
            } else {
                to += c;
                ++at_;
            }
        }
        if (at_ < in_.size()) to += in_[at_++];
    }

    void copyEscape(std::string& to) {
        const int unit = escapedUnit(in_, at_);
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(in_, at_ + 6))) {
            to.append(in_, at_, 12);
            at_ += 12;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            to += "\\ufffd";  // a lone half of a pair, which a script string holds as it is
            at_ += 6;
        } else {
            const std::size_t length = std::min<std::size_t>(2, in_.size() - at_);
            to.append(in_, at_, length);
            at_ += length;
        }
    }

    void copyNumber() {
        const std::size_t start = at_;
        while (at_ < in_.size() &&
               std::string_view("0123456789+-.eE").find(in_[at_]) != std::string_view::npos) {
            ++at_;
        }
        const std::string token = in_.substr(start, at_ - start);
        char* end = nullptr;
        const double value = std::strtod(token.c_str(), &end);
        const bool infinite = end == token.c_str() + token.size() && std::isinf(value);
        if (cutting()) {
            cut_ += infinite ? "0" : token;
            return;
        }
        if (infinite) out_.infinities.emplace_back(numbers_, value);
        out_.text += infinite ? "0" : token;
        ++numbers_;
    }

    void open(char c) {
        ++depth_;
        sink() += c;
        ++at_;
    }

    // Closing the outermost container left out checks it whole and keeps it empty.
    bool close(char c) {
        const bool closesCut = depth_ == kMaxJsonDepth + 2;
        sink() += c;
        ++at_;
        --depth_;
        if (!closesCut) return true;
        if (!Json::accept(cut_)) return false;
        out_.text += cut_.front();
        out_.text += c;
        cut_.clear();
        return true;
    }

    const std::string& in_;
    std::size_t at_ = 0;
    int depth_ = 0;
    std::size_t numbers_ = 0;
    Prepared out_;
    std::string cut_;
};

// Builds the value from nlohmann's SAX events, where its own builders fall short here: the
// callback builder scans a whole array for discarded values at each closing object, and the
// plain one finds each new member by a linear search. This one puts the infinities back in the
// order the numbers came, marks the containers at the cut, and indexes members while it builds.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit Builder(const std::vector<std::pair<std::size_t, double>>& infinities)
        : infinities_(infinities) {}

    Json take() { return std::move(root_); }

    bool null() { return place(Json()); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(number_integer_t value) { return number(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return number(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return number(Json(value)); }
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    struct Open {
        Json* container;
        std::unordered_map<std::string, std::size_t> members;  // objects only
    };

    bool number(Json value) {
        if (next_ < infinities_.size() && infinities_[next_].first == numbers_) {
            value = infinities_[next_++].second;
        }
        ++numbers_;
        return place(std::move(value));
    }

    // Adds the value to the innermost open container (or makes it the root); a repeated
    // member name keeps its first place and takes the last value, as evaluation does.
    Json* add(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& parent = open_.back();
        if (parent.container->is_array()) {
            auto& array = parent.container->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto& object = parent.container->get_ref<Json::object_t&>();
        const auto [known, fresh] = parent.members.emplace(key_, object.size());
        if (!fresh) {
            Json& slot = object.begin()[static_cast<std::ptrdiff_t>(known->second)].second;
            slot = std::move(value);
            return &slot;
        }
        object.emplace_back(key_, std::move(value));
        return &object.back().second;
    }

    bool place(Json value) {
        add(std::move(value));
        return true;
    }

    bool open(Json container) {
        open_.push_back({add(std::move(container)), {}});
        return true;
    }

    bool close() {
        // Only the cut leaves containers this deep; mark them for the writer.
        if (open_.size() == static_cast<std::size_t>(kMaxJsonDepth) + 2) {
            *open_.back().container = Json(Json::value_t::discarded);
        }
        open_.pop_back();
        return true;
    }

    const std::vector<std::pair<std::size_t, double>>& infinities_;
    std::size_t next_ = 0;
    std::size_t numbers_ = 0;
    Json root_;
    std::vector<Open> open_;
    std::string key_;
};

}  // namespace

std::optional<Json> readJson(const std::string& utf8) {
    const std::optional<Prepared> prepared = Preparer(utf8).run();
    if (!prepared) return std::nullopt;
    Builder builder(prepared->infinities);
    try {
        if (!Json::sax_parse(prepared->text, &builder)) return std::nullopt;
        return builder.take();
    } catch (const std::exception&) {
        return std::nullopt;  // never escapes: failures are values here
    }
}

int nestingDepth(const Json& value) {
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (current->is_discarded()) deepest = std::max(deepest, depth + 1);
        if (!current->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json& member : *current) pending.emplace_back(&member, depth + 1);
    }
    return deepest;
}

}  // namespace zelbrin
