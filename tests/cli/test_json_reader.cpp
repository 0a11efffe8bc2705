// The program's JSON reader in-process: a conformance table of accepted and
// refused texts per grammar rule (with the reader's own deviations), the
// values it builds, its messages and its bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "capture.h"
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

struct Case {
    const char *name;
    std::string text;
    const char *err;  // null: accepted; otherwise the exact standard error
};

const std::string failed = "Failed to parse JSON\n";
const std::string trailing = "convert: trailing content after JSON value\n";
const std::string malformed = "convert: malformed JSON number\n" + failed;

std::string nested(int levels, const std::string &inner) {
    return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

TEST(JsonReader, ConformanceTable) {
    const std::string nesting = "convert: JSON nesting exceeds limit (512)\n" + failed;
    const std::string nul_msg =
        "convert: JSON string contains a NUL (\\u0000), which kelpix cannot represent in a string\n" + failed;
    const std::string inf_msg =
        "convert: the JSON number under key 'x' is too large for a 64-bit float (it would become infinity)\n" +
        failed;
    const std::string inf_top =
        "convert: the JSON number under key '(top level)' is too large for a 64-bit float (it would become "
        "infinity)\n" +
        failed;
    const Case cases[] = {
        // values
        {"empty object", "{}", nullptr},
        {"empty object with blanks", "{ \t\n\r }", nullptr},
        {"empty array", "[]", nullptr},
        {"array with blanks", "[ 1 , 2 ]", nullptr},
        {"object", "{\"a\":1,\"b\":[true,false,null],\"c\":{}}", nullptr},
        {"scalar roots", "\"s\"", nullptr},
        {"null root", "null", nullptr},
        {"number root", " 12 ", nullptr},
        {"vertical tab and form feed as whitespace", "\v\f{\v\"a\"\f:\v1\f}\v", nullptr},
        {"empty text", "", failed.c_str()},
        {"only whitespace", " \n ", failed.c_str()},
        {"unknown start", "@", failed.c_str()},
        {"single quotes", "{'a':1}", failed.c_str()},
        {"byte order mark", "\xEF\xBB\xBF{}", failed.c_str()},
        {"NaN", "NaN", failed.c_str()},
        {"Infinity", "Infinity", failed.c_str()},
        {"trailing value", "{} {}", trailing.c_str()},
        {"trailing bracket", "[1]]", trailing.c_str()},
        {"trailing NUL byte", std::string("{}\0 ", 4),
         "convert: trailing content after JSON value (a NUL byte)\n"},
        // literals
        {"true", "[true]", nullptr},
        {"short literal", "[tru]", failed.c_str()},
        {"literal prefix", "nullx", trailing.c_str()},
        {"capital literal", "[True]", failed.c_str()},
        // arrays and objects
        {"array trailing comma", "[1,]", failed.c_str()},
        {"array leading comma", "[,1]", failed.c_str()},
        {"array missing comma", "[1 2]", failed.c_str()},
        {"unclosed array", "[1", failed.c_str()},
        {"object trailing comma", "{\"a\":1,}", failed.c_str()},
        {"object missing value", "{\"a\":}", failed.c_str()},
        {"object missing colon", "{\"a\" 1}", failed.c_str()},
        {"object key alone", "{\"a\"}", failed.c_str()},
        {"number key", "{1:2}", failed.c_str()},
        {"bare key", "{a:2}", failed.c_str()},
        {"unclosed object", "{\"a\":1", failed.c_str()},
        {"comma only", "{,}", failed.c_str()},
        {"duplicate keys kept", "{\"a\":1,\"a\":2}", nullptr},
        // numbers
        {"zero", "0", nullptr},
        {"negative zero", "-0", nullptr},
        {"fraction", "1.5", nullptr},
        {"exponent forms", "[1e5,1E5,1e+5,1e-5,-1.25E-3]", nullptr},
        {"leading zero", "01", trailing.c_str()},
        {"leading zero in array", "[01]", failed.c_str()},
        {"plus sign", "+1", failed.c_str()},
        {"minus alone", "-", malformed.c_str()},
        {"minus then letter", "-a", malformed.c_str()},
        {"dot without digits", "1.", malformed.c_str()},
        {"dot then exponent", "1.e5", malformed.c_str()},
        {"leading dot", ".5", failed.c_str()},
        {"exponent without digits", "1e", malformed.c_str()},
        {"signed exponent without digits", "1e+", malformed.c_str()},
        {"hexadecimal", "0x10", trailing.c_str()},
        {"infinity", "{\"x\":1e400}", inf_msg.c_str()},
        {"negative infinity", "-1e400", inf_top.c_str()},
        {"underflow", "1e-400", nullptr},
        {"huge integer", "123456789012345678901234567890", nullptr},
        // strings
        {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", nullptr},
        {"unicode escape", "\"\\u00e9\\u20AC\"", nullptr},
        {"surrogate pair", "\"\\ud83d\\ude00\"", nullptr},
        {"raw UTF-8", "\"h\xC3\xA9\"", nullptr},
        {"unterminated", "\"abc", failed.c_str()},
        {"unterminated escape", "\"abc\\", failed.c_str()},
        {"cut unicode escape", "\"\\u12", failed.c_str()},
        {"unknown escape", "\"\\x41\"", failed.c_str()},
        {"bad hex digit", "\"\\u00g0\"", failed.c_str()},
        {"raw control byte", "\"a\tb\"", failed.c_str()},
        {"raw line feed", "\"a\nb\"", failed.c_str()},
        {"lone high surrogate", "\"\\ud800\"", failed.c_str()},
        {"high surrogate then text", "\"\\ud800abcdef\"", failed.c_str()},
        {"high surrogate then non-surrogate", "\"\\ud800\\u0041\"", failed.c_str()},
        {"two high surrogates", "\"\\ud800\\ud800\"", failed.c_str()},
        {"lone low surrogate", "\"\\udc00\"", failed.c_str()},
        {"escaped NUL", "\"\\u0000\"", nul_msg.c_str()},
        {"raw NUL in string", std::string("\"a\0b\"", 5), failed.c_str()},
        // nesting
        {"512 levels", nested(512, ""), nullptr},
        {"513 containers, empty", nested(513, ""), nullptr},
        {"value inside 513 containers", nested(513, "1"), nesting.c_str()},
        {"100000 opening brackets", std::string(100000, '['), nesting.c_str()},
        {"100000 opening braces", [] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return s;
         }(),
         nesting.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        parse(c.text, &p);
        if (c.err == nullptr) {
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
