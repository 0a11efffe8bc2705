// The program's JSON reader in-process: a conformance table of accepted and
// refused texts per grammar rule (with the reader's own deviations), the
// values it builds, its messages and its bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "capture.h"
#include "json_conformance.h"
#include "json_reader.h"

namespace {

using cli_capture::capture;

struct Parsed {
    json_node *root = nullptr;
    std::string err;
    ~Parsed() { json_free_node(root); }
};

// Reads `text` as a whole file would be read: a NUL after its bytes. The
// copy is exactly as long as the text, so a read past it shows under ASan.
void parse(const std::string &text, Parsed *p) {
    char *buf = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    p->err = capture([&] { p->root = json_parse_text(buf, text.size()); }).err;
    std::free(buf);
}

TEST(JsonReader, ConformanceTable) {
    for (const json_conformance::Case &c : json_conformance::cases()) {
        SCOPED_TRACE(c.name);
        Parsed p;
        parse(c.text, &p);
        if (c.accepted) {
            EXPECT_NE(p.root, nullptr);
            EXPECT_EQ(p.err, "");
        } else {
            EXPECT_EQ(p.root, nullptr);
            EXPECT_EQ(p.err, c.err);
        }
    }
}

TEST(JsonReader, Numbers) {
    struct Num {
        const char *text;
        uint32_t kind;
        int64_t i;
        uint64_t u;
        const char *big;
    };
    const Num nums[] = {
        {"0", JSON_UINT, 0, 0, nullptr},
        {"-0", JSON_NEG_INT, 0, 0, nullptr},
        {"18446744073709551615", JSON_UINT, 0, UINT64_MAX, nullptr},
        {"18446744073709551616", JSON_INT_TEXT, 0, 0, "18446744073709551616"},
        {"-9223372036854775808", JSON_NEG_INT, INT64_MIN, 0, nullptr},
        {"-9223372036854775809", JSON_INT_TEXT, 0, 0, "-9223372036854775809"},
        {"-1", JSON_NEG_INT, -1, 0, nullptr},
    };
    for (const Num &n : nums) {
        SCOPED_TRACE(n.text);
        Parsed p;
        parse(n.text, &p);
        ASSERT_NE(p.root, nullptr);
        EXPECT_EQ(p.root->kind, n.kind);
        if (n.kind == JSON_NEG_INT) {
            EXPECT_EQ(p.root->i, n.i);
        } else if (n.kind == JSON_UINT) {
            EXPECT_EQ(p.root->u, n.u);
        } else {
            EXPECT_STREQ(p.root->text, n.big);
        }
    }
    const std::pair<const char *, double> doubles[] = {
        {"1.5", 1.5}, {"1e5", 1e5}, {"-0.0", -0.0}, {"1e-400", 0.0}, {"4.9e-324", 4.9e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308}, {"0.1", 0.1},
    };
    for (const auto &[text, value] : doubles) {
        SCOPED_TRACE(text);
        Parsed p;
        parse(text, &p);
        ASSERT_NE(p.root, nullptr);
        EXPECT_EQ(p.root->kind, JSON_DOUBLE);
        EXPECT_EQ(p.root->d, value);
        EXPECT_EQ(std::signbit(p.root->d), std::signbit(value));
    }
}

TEST(JsonReader, StringsAndContainers) {
    Parsed p;
    parse("{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\\ud83d\\ude00\xC3\xA9\", \"a\":[1,[],{}], \"s\":null}", &p);
    ASSERT_NE(p.root, nullptr);
    ASSERT_EQ(p.root->kind, JSON_OBJECT);
    ASSERT_EQ(p.root->count, 3u);
    EXPECT_STREQ(p.root->keys[0], "s");
    EXPECT_STREQ(p.root->keys[2], "s");  // duplicates kept in order
    EXPECT_EQ(p.root->items[2]->kind, JSON_NULL);
    ASSERT_EQ(p.root->items[0]->kind, JSON_STRING);
    EXPECT_STREQ(p.root->items[0]->text, "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9");
    const json_node *a = p.root->items[1];
    ASSERT_EQ(a->kind, JSON_ARRAY);
    ASSERT_EQ(a->count, 3u);
    EXPECT_EQ(a->items[0]->kind, JSON_UINT);
    EXPECT_EQ(a->items[1]->kind, JSON_ARRAY);
    EXPECT_EQ(a->items[1]->count, 0u);
    EXPECT_EQ(a->items[2]->kind, JSON_OBJECT);
    EXPECT_EQ(json_cur_key, nullptr);  // restored after every member
}

TEST(JsonReader, GrowsVectorsPastTheirFirstSize) {
    std::string arr = "[", obj = "{";
    for (int i = 0; i < 1000; ++i) {
        arr += (i ? "," : "") + std::to_string(i);
        obj += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    Parsed a, o;
    parse(arr + "]", &a);
    parse(obj + "}", &o);
    ASSERT_NE(a.root, nullptr);
    ASSERT_NE(o.root, nullptr);
    ASSERT_EQ(a.root->count, 1000u);
    ASSERT_EQ(o.root->count, 1000u);
    EXPECT_EQ(a.root->items[999]->u, 999u);
    EXPECT_STREQ(o.root->keys[999], "k999");
    EXPECT_EQ(o.root->items[999]->u, 999u);
}

// Every proper prefix of a text that uses every rule is refused without a
// read past its end (ASan watches the exact-size copy).
TEST(JsonReader, EveryPrefixStaysInBounds) {
    const std::string text =
        "{\"a\\u00e9\\ud83d\\ude00\\n\":[1,-2,3.5e-1,18446744073709551616,true,false,null,{\"b\":[]}],\"c\":\"x\"}";
    for (size_t n = 0; n < text.size(); ++n) {
        Parsed p;
        parse(text.substr(0, n), &p);
        EXPECT_EQ(p.root, nullptr) << n;
    }
}

}  // namespace
