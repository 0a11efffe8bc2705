// Identifiers, symbols, references and the escape table.
#include "kelpix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One text and whether the validator must accept it; std::string keeps embedded high bytes as they
// are.
struct name_case {
    std::string text;
    bool valid;
};

// An identifier starts with a letter, '_' or a UTF-8 lead byte, then continues with letters,
// digits, '_', '+', '-' or UTF-8 sequences. UTF-8 must be well-formed: no overlong form,
// surrogate, value above U+10FFFF, truncated or stray byte. Sequences led by 0xC2 are refused at
// any position.
const name_case kIdentifiers[] = {
    {"a", true},
    {"_x", true},
    {"a+b-c", true},
    {"x1", true},
    {"Z_9+-", true},
    {"\xC3\x84rger", true},              // Ärger: first byte 0xC3
    {"\xF0\x9F\x98\x80smile", true},      // U+1F600 as first code point
    {"a\xE2\x82\xAC", true},              // euro sign inside
    {"\xE4\xB8\xAD\xE6\x96\x87", true},   // CJK
    {"1a", false},
    {"-a", false},
    {"+a", false},
    {"", false},
    {"a b", false},
    {"a.b", false},
    {"a[0]", false},
    {"a$", false},
    {"a~", false},
    {"a\x7F", false},
    {"a\t", false},
    {"a,b", false},
    {"a/b", false},
    {"a:b", false},
    {"a@b", false},
    {"a\\b", false},
    {"a^b", false},
    {"a`b", false},
    {"a{b", false},
    {"a|b", false},
    {"a\"b", false},
    {"a'b", false},
    {"a*b", false},
    {"\xC2\xA0x", false},                 // no-break space U+00A0 begins with 0xC2
    {"\xC2\xB7x", false},                 // middle dot
    {"x\xC2\xB7", false},                 // 0xC2 refused inside as well
    {"\xC3", false},                      // lead byte without continuation
    {"\xC3x", false},
    {"a\xC3", false},
    {"a\x80", false},                     // stray continuation byte
    {"a\xE0\x80\x80", false},             // overlong
    {"a\xED\xA0\x80", false},             // surrogate U+D800
    {"a\xF4\x90\x80\x80", false},         // above U+10FFFF
    {"a\xF5\x80\x80\x80", false},
    {"a\xC1\x81", false},                 // overlong two-byte form
    {"a\xE2\x82", false},                 // truncated
    {"\xC0\x80", false},
    {"\x80x", false},
    {"\xF5x", false},
    {"a\xEF\xBF\xBF", true},              // U+FFFF is well-formed
    {"a\xF4\x8F\xBF\xBF", true},          // U+10FFFF
};

// The identifier and symbol validators are checked against the same expected result for every
// case; a null pointer is refused by both.
TEST(Identifiers, Table) {
    for (const auto &c : kIdentifiers) {
        EXPECT_EQ(klp_validate_identifier(c.text.c_str()), c.valid) << c.text;
        // A symbol is exactly an identifier.
        EXPECT_EQ(klp_validate_symbol(c.text.c_str()), c.valid) << c.text;
    }
    EXPECT_FALSE(klp_validate_identifier(nullptr));
    EXPECT_FALSE(klp_validate_symbol(nullptr));
}

// Checks every ASCII byte from 1 to 0x7F; byte 0 is left out because it would end the C string.
TEST(Identifiers, EverySingleByteAfterAStart) {
    // Name bytes among ASCII: letters, digits, '_', '+', '-'.
    for (int b = 1; b < 0x80; ++b) {
        // The leading "a" is always a valid start, so only the second byte decides the result.
        const std::string s = std::string("a") + static_cast<char>(b);
        const bool expected = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                              b == '_' || b == '+' || b == '-';
        EXPECT_EQ(klp_validate_identifier(s.c_str()), expected) << "byte " << b;
    }
    // As a first byte only letters and '_' (and lead bytes from 0xC3).
    for (int b = 1; b < 0x80; ++b) {
        // The trailing "a" is always valid, so only the first byte decides: digits, '+' and '-'
        // pass inside a name but not at its start.
        const std::string s = std::string(1, static_cast<char>(b)) + "a";
        const bool expected = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
        EXPECT_EQ(klp_validate_identifier(s.c_str()), expected) << "first byte " << b;
    }
}

// A reference is one or more segments, each a '.' and an identifier, optionally followed by
// bracketed indexes. An index is one or more ASCII digits of any length, leading zeros allowed,
// with no sign, space or empty brackets. The text must not end with a '.'.
const name_case kReferences[] = {
    {".a", true},
    {".a.b", true},
    {".a[0]", true},
    {".a[12][0].b", true},
    {".a[007]", true},
    {".\xC3\x84rger[1]", true},
    {".a+b.c-d[99999999999999999999999]", true},
    {".a[1].b[2].c", true},
    {"a", false},
    {".", false},
    {".a.", false},
    {".a..b", false},
    {"..a", false},
    {".a[]", false},
    {".a[x]", false},
    {".a[-1]", false},
    {".a[0", false},
    {".a[0]b", false},
    {".[0]", false},
    {".a[ 1]", false},
    {".a[1 ]", false},
    {".a[0]]", false},
    {".a[[0]]", false},
    {".1a", false},
    {".a b", false},
    {".a$", false},
    {"", false},
    {".a\xC3", false},
    {".a\xC2\xB7", false},
    {".a[0].", false},
    {".a]", false},
};

// Each case is checked against its expected result, and a null pointer is refused.
TEST(References, Table) {
    for (const auto &c : kReferences) EXPECT_EQ(klp_validate_reference(c.text.c_str()), c.valid) << c.text;
    EXPECT_FALSE(klp_validate_reference(nullptr));
}

// The table has 256 entries, indexed by the byte after a backslash. A nonzero entry is the byte
// that the escape stands for; zero means the escape is not a simple one.
TEST(EscapeTable, SevenSimpleEscapes) {
    const uint8_t *t = klp_get_escape_repl_table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t['"'], 0x22);
    EXPECT_EQ(t['\\'], 0x5C);
    EXPECT_EQ(t['f'], 0x0C);
    EXPECT_EQ(t['n'], 0x0A);
    EXPECT_EQ(t['r'], 0x0D);
    EXPECT_EQ(t['t'], 0x09);
    EXPECT_EQ(t['v'], 0x0B);
    int nonzero = 0;
    // Counting over all 256 entries proves that no other byte maps to a replacement.
    for (int i = 0; i < 256; ++i) nonzero += t[i] != 0;
    EXPECT_EQ(nonzero, 7);
    for (unsigned char c : {'0', 'a', 'b', 'e', 'x', 'u', '\'', '/'}) EXPECT_EQ(t[c], 0) << c;
    // A second call returns the same pointer, so the table is shared rather than rebuilt.
    EXPECT_EQ(klp_get_escape_repl_table(), t);
}

}  // namespace
