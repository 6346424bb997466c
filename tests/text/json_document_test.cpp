/*
 * Checks JsonDocument as reader and writer of chapter pages: which texts parse, how dot and
 * bracket paths reach values, which type codes and texts come back, and how values are written out
 * again. The expected results follow a script engine's evaluation rather than strict JSON: lone
 * surrogates become "?", out-of-range numbers become infinities written as null, a repeated member
 * keeps its first place, and values nested past 512 levels are dropped on output. Far array
 * indices and over-deep setters are refused, leaving the document as it was. Each test builds its
 * own documents; only copy shares a value.
 */
#include "text/json_document.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelbrin {
namespace {

// Two rows shaped like a chapter page; later tests read, copy and split it.
const char* const kChapterPage =
    R"({"data":{"data":[{"resId":123456,"resName":"x"},{"resId":7,"resName":"y"}]}})";

TEST(JsonDocumentParse, Table) {
    // Trailing text, single quotes, unquoted keys and an open bracket fail, while a bare string or
    // number is a whole document; "null" is expected to fail too.
    static const struct {
        Text json;
        bool ok;
    } cases[] = {
        {R"({"a":1})", true}, {"null", false}, {"", false},        {"{a:", false},
        {"[1,2]", true},      {"\"s\"", true}, {"0", true},        {"{\"a\":1} x", false},
        {"\xFF\xFE{", false}, {"[", false},    {"{'a':1}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JsonDocument document;
        EXPECT_EQ(document.parse(c.json), c.ok);
        // Whatever the input, a failed parse leaves nothing to read: empty text, a count below one
        // and a type code of at most zero.
        if (!c.ok) {
            EXPECT_EQ(document.getText("a"), "");
            EXPECT_LT(document.memberCount(), 1);
            EXPECT_LE(document.typeOf("a"), 0);
        }
    }
}

TEST(JsonDocumentRead, ChapterPage) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(kChapterPage));
    EXPECT_EQ(document.memberCount("data.data"), 2);
    // A number read through getText comes back as its text, so the resId compares as "123456".
    EXPECT_EQ(document.getText("data.data[0].resId"), "123456");
    EXPECT_EQ(document.getText("data.data[1].resName"), "y");
    // An index past the end of the list reads as the empty text rather than failing.
    EXPECT_EQ(document.getText("data.data[5].resName"), "");
    // In this file's cases, 4 is an object and 5 an array; typeOf with no path asks about the
    // root.
    EXPECT_EQ(document.typeOf("data.data"), 5);
    EXPECT_EQ(document.typeOf(), 4);
    // With true, getElementText gives the element as JSON text, the same text getJson gives by
    // path.
    EXPECT_EQ(document.getElementText(1, "data.data", true), R"({"resId":7,"resName":"y"})");
    EXPECT_EQ(document.getNumber("data.data[0].resId"), 123456);
    EXPECT_EQ(document.getJson("data.data[1]"), R"({"resId":7,"resName":"y"})");
}

TEST(JsonDocumentRead, TypeCodesAndMissingPaths) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(
        R"({"s":"t","n":2.5,"b":true,"o":{},"a":[],"z":null,"big":1e13,"neg":-0.5})"));
    // Codes seen here: 6 string, 2 number, 1 true, 4 object, 5 array, 0 for null or a missing last
    // member, and -1 when a step before the last meets a missing or null value or the path is
    // malformed. A member of a string, "s.y", reads as missing (0), not -1.
    static const struct {
        const char* path;
        int type;
        Text text;
    } cases[] = {
        {"s", 6, "t"},   {"n", 2, "2.5"},   {"b", 1, "true"},     {"o", 4, "{}"},
        {"a", 5, "[]"},  {"z", 0, ""},      {"x", 0, ""},         {"x.y", -1, ""},
        {"z.y", -1, ""}, {"s.y", 0, ""},    {"big", 2, "1e+013"}, {"neg", 2, "-0.5"},
        {"a[0]", 0, ""}, {"o.a.b", -1, ""}, {"s..t", -1, ""},     {"s[", -1, ""},
    };
    // getText writes 1e13 as "1e+013", while toJson writes the same value as 10000000000000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(document.typeOf(c.path), c.type);
        EXPECT_EQ(document.getText(c.path), c.text);
    }
    EXPECT_TRUE(document.has("s"));
    // has is false for a member holding null as well as for a missing one.
    EXPECT_FALSE(document.has("z"));
    EXPECT_FALSE(document.has("x.y"));
}

TEST(JsonDocumentRead, PathRules) {
    JsonDocument array;
    ASSERT_TRUE(array.parse(R"([{"k":"v"},3])"));
    EXPECT_EQ(array.typeOf(), 5);
    EXPECT_EQ(array.getText("[0].k"), "v");  // a bracket path may start with "["
    EXPECT_EQ(array.typeOf("[0]"), -1);      // a dot path may not
    EXPECT_EQ(array.getText(""), "");        // no root rule for getText
    EXPECT_EQ(array.memberCount(), 2);       // root rule
    EXPECT_EQ(array.memberCount("[0]"), 1);
    // Without a path getElementText indexes the root array; index 2 is past its end and gives the
    // empty text.
    EXPECT_EQ(array.getElementText(1), "3");
    EXPECT_EQ(array.getElementText(2), "");
}

TEST(JsonDocumentRead, CountsAndKeysOfOwnMembers) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(R"({"b":1,"a":2,"c":{"x":[5,6,7],"e":[]}})"));
    EXPECT_EQ(document.memberCount(), 3);
    EXPECT_EQ(document.memberCount("c.e"), 0);
    EXPECT_EQ(document.memberCount("nothing"), 0);
    // keys replaces the list rather than appending: "old" is gone after every call, even when the
    // path is missing.
    TextList names{"old"};
    EXPECT_EQ(document.keys(names), 3);
    // Keys keep the order they had in the text, not sorted order.
    EXPECT_EQ(names, (TextList{"b", "a", "c"}));
    EXPECT_EQ(document.keys(names, "c.x"), 3);
    // An array's keys are its indices written as text.
    EXPECT_EQ(names, (TextList{"0", "1", "2"}));
    EXPECT_EQ(document.keys(names, "c.e"), 0);
    EXPECT_TRUE(names.empty());
    names = {"old"};
    EXPECT_EQ(document.keys(names, "x.y"), 0);
    EXPECT_TRUE(names.empty());
}

TEST(JsonDocumentText, CodePage936InAndOut) {
    JsonDocument document;
    // The service escapes its chapter names, or sends them as they are: both read the same.
    ASSERT_TRUE(document.parse(R"({"a":"\u4e2d","b":"中","中文":"\ud83d\ude00x"})"));
    EXPECT_EQ(document.getText("a"), "中");
    EXPECT_EQ(document.getText("b"), "中");
    EXPECT_EQ(document.getText("中文"), "??x");
    TextList names;
    document.keys(names);
    EXPECT_EQ(names, (TextList{"a", "b", "中文"}));
    EXPECT_EQ(document.toJson(), R"({"a":"中","b":"中","中文":"??x"})");
}

TEST(JsonDocumentWrite, ValuesComeBackUnchanged) {
    static const Text values[] = {
        "it's", "back\\slash", "line\nbreak", "quote\"d", "'); alert(1); ('", "中文\r\n", "",
    };
    for (const Text& value : values) {
        SCOPED_TRACE(value);
        JsonDocument document;
        // Each value must come back byte for byte both directly and after toJson and a fresh
        // parse, so what toJson writes has to be accepted by the parser.
        document.setText("v", value);
        EXPECT_EQ(document.getText("v"), value);
        JsonDocument reread;
        ASSERT_TRUE(reread.parse(document.toJson()));
        EXPECT_EQ(reread.getText("v"), value);
    }
}

TEST(JsonDocumentWrite, SettersAndFailuresChangeNothing) {
    JsonDocument document;
    document.setText("a", "1");
    document.setText("o", "", true);  // raw empty is an empty object
    document.setText("o.k", R"([1,"x"])", true);
    document.setJson("j", R"({"n":null})");
    document.setNumber("n", 3);
    // 0.1 + 0.2 is 0.30000000000000004 as a double; it is stored and read back as 0.3.
    document.setNumber("r", 0.1 + 0.2);
    EXPECT_EQ(document.toJson(), R"({"a":"1","o":{"k":[1,"x"]},"j":{"n":null},"n":3,"r":0.3})");
    EXPECT_EQ(document.getText("r"), "0.3");

    // Every call from here to reset must leave the document unchanged, except setElement on the
    // object root, which adds member "0"; the final toJson checks this.
    document.setText("missing.child", "x");  // the parent does not exist
    document.setText("j.n.x", "x");          // the parent is null
    document.setText("a", "{bad", true);     // invalid raw value
    document.setText("", "x");
    document.setText("[0]", "x");
    document.setNumber("missing.n", 1);
    document.append("x", "missing.list");
    document.setElement(0, "x");  // the root is an object: sets member "0"
    EXPECT_EQ(document.getText("0"), "x");
    document.setElement(1, "", true);  // invalid raw value
    document.removeElementAt(0);       // not an array
    document.removeElement("a");       // no "["
    document.removeElement("missing[0]");
    document.setRoot("{bad", true);
    // reset(7) leaves the document as it was, while reset(5) and reset(0) below give an empty
    // array and an empty object.
    document.reset(7);
    EXPECT_EQ(document.toJson(),
              R"({"a":"1","o":{"k":[1,"x"]},"j":{"n":null},"n":3,"r":0.3,"0":"x"})");
}

// setNumber stores what numberToText writes (13 significant digits); reals come back out as
// JSON.stringify writes them; NaN and the infinities change nothing.
TEST(JsonDocumentWrite, NumbersAsTheScriptWritesThem) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Worked cases: -0.0 writes as 0; 9007199254740992 rounds at 13 digits to 9.007199254741e15,
    // written 9007199254741000; exponent form starts at 1e21 upward and below 1e-6.
    static const struct {
        double value;
        const char* json;
    } cases[] = {
        {3, R"({"v":3})"},
        {-0.0, R"({"v":0})"},
        {0.1 + 0.2, R"({"v":0.3})"},
        {1e13, R"({"v":10000000000000})"},
        {9007199254740992.0, R"({"v":9007199254741000})"},
        {1.27736e294, R"({"v":1.27736e+294})"},  // found by json_document_fuzz
        {-1e300, R"({"v":-1e+300})"},
        {1.5e-7, R"({"v":1.5e-7})"},
        {kInfinity, R"({})"},
        {-kInfinity, R"({})"},
        {std::numeric_limits<double>::quiet_NaN(), R"({})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JsonDocument document;
        document.setNumber("v", c.value);
        EXPECT_EQ(document.toJson(), c.json);
    }
    // A non-finite value leaves an existing member untouched rather than clearing it.
    JsonDocument kept;
    kept.setNumber("v", 2);
    kept.setNumber("v", kInfinity);
    EXPECT_EQ(kept.toJson(), R"({"v":2})");
}

TEST(JsonDocumentWrite, ParsedRealsWrittenAsTheScriptWritesThem) {
    // Parsed numbers are kept as doubles: 123456789012345678 becomes 123456789012345680, 2^64-1
    // becomes 18446744073709552000, 1e400 overflows to an infinity written as null and 1e-400
    // underflows to 0.
    static const struct {
        const char* json;
        const char* written;
    } cases[] = {
        {"[1.0,-0,-0.0,2.50]", "[1,0,0,2.5]"},
        {"[1e21,1e20,123456789012345678]", "[1e+21,100000000000000000000,123456789012345680]"},
        {"[0.000001,0.0000001,1.5E-10]", "[0.000001,1e-7,1.5e-10]"},
        {"[18446744073709551615,-9223372036854775808]",
         "[18446744073709552000,-9223372036854776000]"},
        {"[1e400,-1e400,1e-400]", "[null,null,0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JsonDocument document;
        ASSERT_TRUE(document.parse(c.json));
        EXPECT_EQ(document.toJson(), c.written);
    }
}

// An empty JSON text evaluates to undefined: the member goes, an element reads as null.
TEST(JsonDocumentWrite, EmptyJsonRemovesTheMember) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(R"({"a":1,"b":{"c":2,"d":3},"l":[1,2]})"));
    // Whitespace counts as empty too; an array element keeps its slot as null, and a missing
    // parent changes nothing.
    document.setJson("a", "");
    document.setJson("b.c", " ");
    document.setJson("l[0]", "");
    document.setJson("missing.x", "");
    EXPECT_EQ(document.toJson(), R"({"b":{"d":3},"l":[null,2]})");
    // After the removal typeOf gives 0, as for any missing member.
    EXPECT_EQ(document.typeOf("a"), 0);
    EXPECT_FALSE(document.has("a"));
}

// A script engine makes a sparse array for any index; a document of real elements must not try
// to make two thousand million of them.
TEST(JsonDocumentWrite, FarIndicesFailTheCall) {
    JsonDocument array;
    // reset(5) makes the root an empty array.
    array.reset(5);
    // Index 2^20 is already refused, while index 2 on the empty array is taken and pads slots 0
    // and 1 with null.
    array.setElement(std::numeric_limits<int>::max(), "x");
    array.setElement(1 << 20, "x");
    EXPECT_EQ(array.toJson(), "[]");
    array.setElement(2, "x");
    EXPECT_EQ(array.toJson(), R"([null,null,"x"])");

    JsonDocument document;
    ASSERT_TRUE(document.parse(R"({"l":[]})"));
    // The same bound holds for bracket paths through setText, setNumber and setJson.
    document.setText("l[2147483647]", "x");
    document.setNumber("l[2147483647]", 1);
    document.setJson("l[2147483647]", "1");
    EXPECT_EQ(document.toJson(), R"({"l":[]})");
}

TEST(JsonDocumentWrite, ArraysAndElements) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(R"({"list":[1,2,3],"n":5})"));
    document.removeElement("list[1]");
    EXPECT_EQ(document.toJson(), R"({"list":[1,3],"n":5})");
    document.append("7", "n", true);  // a number member becomes a one-element array
    EXPECT_EQ(document.getJson("n"), "[7]");
    document.append("s", "fresh");
    EXPECT_EQ(document.getJson("fresh"), R"(["s"])");
    // With raw true, an empty value appends nothing but still creates the empty array.
    document.append("", "empty", true);
    EXPECT_EQ(document.getJson("empty"), "[]");

    JsonDocument array;
    array.reset(5);
    array.append("a");
    // Raw true reads the text as JSON, so the element is an object, not a string.
    array.append("{\"k\":1}", "", true);
    // Index 3 on a two-element array pads index 2 with null.
    array.setElement(3, "z");
    EXPECT_EQ(array.toJson(), R"(["a",{"k":1},null,"z"])");
    array.removeElementAt(-1);  // counts from the end, as splice does
    // Index 9 is past the end and removes nothing.
    array.removeElementAt(9);
    EXPECT_EQ(array.toJson(), R"(["a",{"k":1},null])");
    array.removeElementAt(0);
    EXPECT_EQ(array.getElementText(0, "", true), R"({"k":1})");
    // setRoot without raw makes the root a string, type 6.
    array.setRoot("plain");
    EXPECT_EQ(array.typeOf(), 6);
    // clear turns the string root into an empty object.
    array.clear();
    EXPECT_EQ(array.toJson(), "{}");
    array.reset(0);
    EXPECT_EQ(array.typeOf(), 4);
}

TEST(JsonDocumentObjects, CopySharesGetObjectDoesNot) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(kChapterPage));

    // copy shares the value: a change made through the copy is seen through the original.
    JsonDocument shared = document.copy();
    shared.setText("extra", "1");
    EXPECT_EQ(document.getText("extra"), "1");

    // getElementObject and getObject give detached values; changes to them do not reach the
    // original.
    JsonDocument element = document.getElementObject(0, "data.data");
    EXPECT_EQ(element.getText("resId"), "123456");
    element.setText("resName", "changed");
    EXPECT_EQ(document.getText("data.data[0].resName"), "x");

    JsonDocument list = document.getObject("data.data");
    EXPECT_EQ(list.memberCount(), 2);
    list.removeElementAt(0);
    EXPECT_EQ(document.memberCount("data.data"), 2);

    // A missing path gives a document of type 0 rather than failing.
    JsonDocument nothing = document.getObject("missing");
    EXPECT_EQ(nothing.typeOf(), 0);
    EXPECT_EQ(document.varName(), "da");

    // A parse starts afresh: the copy keeps the old value.
    ASSERT_TRUE(document.parse("[1]"));
    EXPECT_EQ(shared.getText("extra"), "1");
}

// What evaluating the text as a script takes beyond strict JSON; a raw line break inside a
// string ends the literal, so the text fails as it does there.
TEST(JsonDocumentParse, WhatTheScriptEngineTakes) {
    // Lone high or low surrogates become "?" in place; a tab and a control byte inside a string
    // are taken and written back escaped; an out-of-range number reads as "inf" but writes as
    // null; letters after a number fail the parse.
    static const struct {
        Text json;
        bool ok;
        Text text;     // getText of "a"
        Text written;  // toJson
    } cases[] = {
        {R"({"a":"x\ud800y"})", true, "x?y", R"({"a":"x?y"})"},
        {R"({"a":"\udc00"})", true, "?", R"({"a":"?"})"},
        {R"({"a":"\ud800\u0041\ud83d"})", true, "?A?", R"({"a":"?A?"})"},
        {R"({"a":"\ud83d\ude00"})", true, "??", R"({"a":"??"})"},
        {"{\"a\":\"t\tb\x01\"}", true, "t\tb\x01", R"({"a":"t\tb\u0001"})"},
        {"{\"a\":\"x\ny\"}", false, "", "null"},
        {"{\"a\":\"x\ry\"}", false, "", "null"},
        {R"({"a":1e400,"b":[-1e400,2,1E999]})", true, "inf", R"({"a":null,"b":[null,2,null]})"},
        {R"({"a":1e-400})", true, "0", R"({"a":0})"},
        {R"({"a":1e400x})", false, "", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JsonDocument document;
        EXPECT_EQ(document.parse(c.json), c.ok);
        EXPECT_EQ(document.getText("a"), c.text);
        // After a failed parse getText gives the empty text and toJson gives "null".
        EXPECT_EQ(document.toJson(), c.written);
    }
    // A repeated member keeps its first place and takes the last value, as evaluation does.
    JsonDocument repeated;
    // The first "a" (1e400) takes the value 2 at its first place; "b" keeps its place and takes
    // the object.
    ASSERT_TRUE(repeated.parse(R"({"a":1e400,"b":1,"a":2,"c":-1e400,"b":{"d":3}})"));
    EXPECT_EQ(repeated.toJson(), R"({"a":2,"b":{"d":3},"c":null})");
    // getText gives "-inf" for the negative overflow even though toJson wrote null.
    EXPECT_EQ(repeated.getText("c"), "-inf");

    JsonDocument numbers;
    ASSERT_TRUE(numbers.parse(R"([1e400,-1e400,7])"));
    EXPECT_EQ(numbers.getNumber("[0]"), 0);  // a dot path may not begin with "["
    // getElementText shows the infinity's text where toJson would write null.
    EXPECT_EQ(numbers.getElementText(1), "-inf");
    EXPECT_EQ(numbers.getElementText(2), "7");
    EXPECT_EQ(numbers.typeOf(), 5);
}

// nested(3, "1") gives "[[[1]]]": the opening brackets, the inner text, then as many closing
// brackets.
Text nested(int levels, const Text& inner = "") {
    return Text(static_cast<std::size_t>(levels), '[') + inner +
           Text(static_cast<std::size_t>(levels), ']');
}

// Deep nesting reads like a script engine that runs out of stack: the text parses, but writing
// a value nested deeper than 512 levels gives the empty text. Nothing recurses per level.
TEST(JsonDocumentDeep, WritingPastTheLimitGivesTheEmptyText) {
    // The first row's name nests 200000 arrays deep; its resId and the whole second row must still
    // read.
    const Text page = R"({"data":{"data":[{"resId":1,"resName":)" + nested(200000, "\"x\"") +
                      R"(},{"resId":2,"resName":"ok"}]}})";
    JsonDocument document;
    ASSERT_TRUE(document.parse(page));
    EXPECT_EQ(document.memberCount("data.data"), 2);
    // The deep name reads as empty text, yet typeOf still sees an array (5).
    EXPECT_EQ(document.getText("data.data[0].resName"), "");
    EXPECT_EQ(document.getText("data.data[0].resId"), "1");
    EXPECT_EQ(document.getText("data.data[1].resName"), "ok");
    EXPECT_EQ(document.typeOf("data.data[0].resName"), 5);
    // One value past the limit empties the whole document's toJson and that of any value holding
    // it, while a sibling row still writes.
    EXPECT_EQ(document.toJson(), "");
    EXPECT_EQ(document.getJson("data.data[0]"), "");
    EXPECT_EQ(document.getElementText(0, "data.data", true), "");
    EXPECT_EQ(document.getObject("data.data[0]").typeOf(), 0);
    EXPECT_EQ(document.getElementText(1, "data.data", true), R"({"resId":2,"resName":"ok"})");
    // Removing the deep row makes the document writable again.
    document.removeElement("data.data[0]");
    EXPECT_EQ(document.toJson(), R"({"data":{"data":[{"resId":2,"resName":"ok"}]}})");

    static const struct {
        int levels;
        bool written;
    } limits[] = {{511, true}, {512, true}, {513, false}, {514, false}, {100000, false}};
    for (const auto& c : limits) {
        SCOPED_TRACE(c.levels);
        JsonDocument array;
        ASSERT_TRUE(array.parse(nested(c.levels, "1")));
        EXPECT_EQ(array.toJson(), c.written ? nested(c.levels, "1") : "");
    }
    // Objects are cut like arrays, and what follows the cut is read as sent.
    JsonDocument objects;
    // "a" holds 600 arrays around two objects and "c" holds 520 arrays then 3; both read empty as
    // text while "b" and c's second element read as sent.
    ASSERT_TRUE(objects.parse(R"({"a":)" + nested(600, R"({"k":{"k":1}})") + R"(,"b":2,"c":[)" +
                              nested(520) + R"(,3]})"));
    EXPECT_EQ(objects.getText("b"), "2");
    EXPECT_EQ(objects.memberCount(), 3);
    EXPECT_EQ(objects.memberCount("c"), 2);
    EXPECT_EQ(objects.getElementText(1, "c"), "3");
    EXPECT_EQ(objects.getText("a"), "");
    EXPECT_EQ(objects.getText("c", true), "");

    // The part left out is still checked: a text that is not JSON down there fails.
    JsonDocument broken;
    // Past the cut the text is still scanned: a trailing comma, unclosed brackets or a raw line
    // break in a string fail, while a tab and 1e400 pass as they do when shallow.
    EXPECT_FALSE(broken.parse(nested(600, "1,")));
    EXPECT_FALSE(broken.parse(Text(600, '[')));
    EXPECT_FALSE(broken.parse(nested(600, "\"\\ud800\n\"")));
    EXPECT_TRUE(broken.parse(nested(600, "\"\\ud800\t\",1e400")));
}

// Pages of many rows or many members read in one pass, without a search per member.
TEST(JsonDocumentParse, ManyElementsAndMembers) {
    constexpr int kCount = 100000;
    Text rows = R"({"data":{"data":[)";
    Text members = "{";
    for (int k = 0; k < kCount; ++k) {
        rows += (k ? ",{\"resId\":" : "{\"resId\":") + std::to_string(k) + "}";
        members += (k ? ",\"m" : "\"m") + std::to_string(k) + "\":" + std::to_string(k);
    }
    rows += "]}}";
    members += "}";
    JsonDocument page;
    ASSERT_TRUE(page.parse(rows));
    EXPECT_EQ(page.memberCount("data.data"), kCount);
    // Reading the last row and the last member checks that nothing is lost at the end of either
    // list.
    EXPECT_EQ(page.getText("data.data[99999].resId"), "99999");
    JsonDocument object;
    ASSERT_TRUE(object.parse(members));
    EXPECT_EQ(object.memberCount(), kCount);
    EXPECT_EQ(object.getText("m0"), "0");
    EXPECT_EQ(object.getText("m99999"), "99999");
}

// Setters cannot build past the limit one piece at a time.
TEST(JsonDocumentDeep, SettersStopAtTheLimit) {
    // 400 levels are within the limit alone, but put at depth 400 they would reach 800.
    const Text deep = nested(400, "1");
    JsonDocument document;
    document.setJson("a", deep);
    ASSERT_EQ(document.typeOf("a"), 5);
    Text path = "a";
    for (int k = 0; k < 399; ++k) path += "[0]";
    document.setJson(path + "[0]", deep);  // would nest 800 levels
    document.setText(path + "[0]", deep, true);
    // append into the innermost array would exceed the limit as well; all three calls are refused
    // and the text is unchanged.
    document.append(deep, path, true);
    EXPECT_EQ(document.toJson(), "{\"a\":" + deep + "}");
    // Ten more levels at depth 400 stay within the limit and are taken; "[[[[[[[[[[2]]]]]]]]]]"
    // replaces "1", adding 20 characters.
    document.setJson(path + "[0]", nested(10, "2"));
    EXPECT_EQ(document.typeOf(path + "[0]"), 5);
    EXPECT_EQ(document.toJson().size(), Text("{\"a\":" + deep + "}").size() + 20);

    JsonDocument root;
    root.setRoot(nested(100000), true);  // read with its cut, like a parse
    EXPECT_EQ(root.typeOf(), 5);
    EXPECT_EQ(root.toJson(), "");
    root.setRoot("[1]", true);
    // setElement refuses both raw values as too deep, 100000 and 513 levels inside the root array,
    // so the root stays [1].
    root.setElement(0, nested(100000), true);
    root.setElement(0, nested(513, "2"), true);
    EXPECT_EQ(root.toJson(), "[1]");
}

}  // namespace
}  // namespace zelbrin
