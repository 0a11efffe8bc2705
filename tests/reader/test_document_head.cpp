// The head of a document: byte order mark, version directive in the first
// comment line, strict versions, and peeking at the version without a reader.
#include "reader_harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

using klpx_test::describe;
using klpx_test::ErrorReport;
using klpx_test::read_mem;

namespace {

const std::string BOM = "\xEF\xBB\xBF";

// The declared version after a successful read, or nothing.
std::optional<std::pair<uint16_t, uint16_t>> declared(const std::string &doc, const klpx_read_flags_t *f = nullptr,
                                                      bool *ok = nullptr) {
    klpx_reader_t *r = klpx_reader_create();
    EXPECT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, f));
    const bool read_ok = klpx_read(r);
    if (ok) *ok = read_ok;
    uint16_t ma = 0, mi = 0;
    std::optional<std::pair<uint16_t, uint16_t>> v;
    if (klpx_reader_get_declared_version(r, &ma, &mi)) v = std::make_pair(ma, mi);
    klpx_reader_destroy(r);
    return v;
}

std::optional<std::pair<uint16_t, uint16_t>> peeked(const std::string &doc) {
    uint16_t ma = 0, mi = 0;
    if (!klpx_peek_version(doc.data(), doc.size(), &ma, &mi)) return std::nullopt;
    return std::make_pair(ma, mi);
}

using V = std::optional<std::pair<uint16_t, uint16_t>>;
const V none = std::nullopt;
V ver(uint16_t a, uint16_t b) { return std::make_pair(a, b); }

struct HeadCase {
    const char *name;
    std::string doc;
    V version;                  // declared by the lexer and found by peeking
    error_code_t code;          // error of a read without options (0: reads)
};

class DirectiveCase : public ::testing::TestWithParam<HeadCase> {};

TEST_P(DirectiveCase, LexerAndPeekAgree) {
    const HeadCase &c = GetParam();
    bool ok = false;
    EXPECT_EQ(declared(c.doc, nullptr, &ok), c.version);
    EXPECT_EQ(ok, c.code == KLP_ERR_NONE);
    EXPECT_EQ(read_mem(c.doc).last.code, c.code);
    EXPECT_EQ(peeked(c.doc), c.version);
}

INSTANTIATE_TEST_SUITE_P(
    Head, DirectiveCase,
    ::testing::Values(
        HeadCase{"plain", "#!kelpix 1.2\n.a=1;", ver(1, 2), KLP_ERR_NONE},
        HeadCase{"bom_and_empty_lines", BOM + "\n\n#!kelpix 1.2\n.a=1;", ver(1, 2), KLP_ERR_NONE},
        HeadCase{"blank_lines_before", " \t\r\n#!kelpix 1.0\r\n", ver(1, 0), KLP_ERR_NONE},
        HeadCase{"at_end_of_input", "#!kelpix 1.1", ver(1, 1), KLP_ERR_NONE},
        HeadCase{"tab_and_trailing_blanks", "#!kelpix\t1.1 \t\n", ver(1, 1), KLP_ERR_NONE},
        HeadCase{"forty_spaces", "#!kelpix" + std::string(40, ' ') + "1.1\n", ver(1, 1), KLP_ERR_NONE},
        HeadCase{"unsupported_but_not_strict", "#!kelpix 2.0\n", ver(2, 0), KLP_ERR_NONE},
        HeadCase{"largest_numbers", "#!kelpix 65535.0\n", ver(65535, 0), KLP_ERR_NONE},
        HeadCase{"ordinary_comment", "# hello\n.a=1;", none, KLP_ERR_NONE},
        HeadCase{"other_word", "#!kelpixx 1.2\n", none, KLP_ERR_NONE},
        HeadCase{"word_alone", "#!kelpix\n", none, KLP_ERR_NONE},
        HeadCase{"second_comment_line", "# first\n#!kelpix 1.2\n.a=1;", none, KLP_ERR_NONE},
        HeadCase{"after_a_statement", ".a=1;\n#!kelpix 1.2\n", none, KLP_ERR_NONE},
        HeadCase{"leading_zero", "#!kelpix 01.2\n", none, KLP_ERR_INVALID_SPEC_VERSION},
        HeadCase{"three_parts", "#!kelpix 1.2.3\n", none, KLP_ERR_INVALID_SPEC_VERSION},
        HeadCase{"no_blank", "#!kelpix1.2\n", none, KLP_ERR_INVALID_SPEC_VERSION},
        HeadCase{"no_minor", "#!kelpix 1.\n", none, KLP_ERR_INVALID_SPEC_VERSION},
        HeadCase{"too_large", "#!kelpix 65536.0\n", none, KLP_ERR_INVALID_SPEC_VERSION},
        HeadCase{"trailing_comment", "#!kelpix 1.2 # note\n", none, KLP_ERR_INVALID_SPEC_VERSION},
        HeadCase{"no_version", "#!kelpix \n", none, KLP_ERR_INVALID_SPEC_VERSION},
        HeadCase{"malformed_at_end_of_input", "#!kelpix x", none, KLP_ERR_INVALID_SPEC_VERSION}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Head, CaptureLimitAppliesAfterBlanksShrink) {
    // Runs of blanks shrink before the 32-byte capture limit applies.
    EXPECT_EQ(declared("#!kelpix 1.2" + std::string(30, '\t') + " \t \n"), ver(1, 2));
    // A directive-like line longer than the capture is malformed.
    EXPECT_EQ(read_mem("#!kelpix 1.2" + std::string(40, 'x') + "\n").last.code, KLP_ERR_INVALID_SPEC_VERSION);
    EXPECT_EQ(peeked("#!kelpix 1.1" + std::string(100, ' ')), ver(1, 1));
    // A long ordinary comment is just a comment.
    EXPECT_TRUE(read_mem("# " + std::string(100, 'x') + "\n.a=1;").ok);
}

TEST(Head, ErrorPositionIsTheLineEnd) {
    EXPECT_EQ(read_mem("#!kelpix 1.x\r\n").last, (ErrorReport{KLP_ERR_INVALID_SPEC_VERSION, 1, 13, '\r', 12}));
    EXPECT_EQ(read_mem("#!kelpix 1.x").last, (ErrorReport{KLP_ERR_INVALID_SPEC_VERSION, 1, 12, 0, 12}));
    klpx_read_flags_t strict{};
    strict.strict_version = true;
    EXPECT_EQ(read_mem("\n#!kelpix 1.3\n.a=1;", &strict).last,
              (ErrorReport{KLP_ERR_UNSUPPORTED_SPEC_VERSION, 2, 13, '\n', 13}));
}

TEST(Head, StrictVersion) {
    klpx_read_flags_t strict{};
    strict.strict_version = true;
    bool ok = false;
    EXPECT_EQ(declared("#!kelpix 1.2\n", &strict, &ok), ver(1, 2));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(read_mem("#!kelpix 1.0\n", &strict).ok);
    EXPECT_EQ(read_mem("#!kelpix 2.0\n.a=1;", &strict).last.code, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
    EXPECT_EQ(read_mem("#!kelpix 0.9", &strict).last.code, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
    // A document without a directive is fine even when strict.
    EXPECT_TRUE(read_mem(".a=1;", &strict).ok);
    // An unsupported version is never recovered.
    strict.continue_on_error = true;
    EXPECT_FALSE(read_mem("#!kelpix 1.3\n.a=1;", &strict).ok);
    // Nor is a malformed one when strict.
    EXPECT_EQ(read_mem("#!kelpix 1.x\n.a=1;", &strict).last.code, KLP_ERR_INVALID_SPEC_VERSION);
}

TEST(Head, MalformedDirectiveRecoveredAsAComment) {
    klpx_read_flags_t f{};
    f.continue_on_error = true;
    for (const std::string doc : {"#!kelpix 1.x\n.a=1;", "#!kelpix1.2\n.a=1;", "#!kelpix 1.x"}) {
        const auto res = read_mem(doc, &f);
        EXPECT_TRUE(res.ok) << describe(res);
        ASSERT_EQ(res.errors.size(), 1u);
        EXPECT_EQ(res.errors[0].code, KLP_ERR_INVALID_SPEC_VERSION);
        EXPECT_EQ(res.last.code, KLP_ERR_NONE);
        EXPECT_EQ(res.recoveries, 1u);
        // The statement after the line is read, not skipped.
        if (doc.size() > 13) {
            EXPECT_EQ(res.events[1], "assign_start [a]") << describe(res);
        }
        EXPECT_EQ(declared(doc, &f), none);
    }
}

TEST(Head, ErrorsInsideTheFirstCommentLine) {
    // A control byte or bad UTF-8 in the line; recovered, the line is no
    // longer a directive.
    EXPECT_EQ(read_mem("#!kelpix 1.2\x01\n").last, (ErrorReport{KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 13, 1, 12}));
    klpx_read_flags_t f{};
    f.continue_on_error = true;
    const auto res = read_mem("#!kelpix 1.2\x01\n.a=1;", &f);
    EXPECT_TRUE(res.ok) << describe(res);
    EXPECT_EQ(res.recoveries, 1u);
    EXPECT_EQ(res.skipped, 1u);
    EXPECT_EQ(declared("#!kelpix 1.2\x01\n.a=1;", &f), none);
    // A bad byte just before the line end: the line still ends there.
    const auto cut = read_mem("#!kelpix 1.2\xC3\n.a=1;", &f);
    EXPECT_TRUE(cut.ok) << describe(cut);
    EXPECT_EQ(cut.events[1], "assign_start [a]");
    // Pending UTF-8 at the very end of a first comment line.
    const auto end = read_mem("# x\xE2\x82", &f);
    EXPECT_TRUE(end.ok) << describe(end);
    EXPECT_EQ(end.errors.size(), 1u);
    EXPECT_EQ(end.errors[0], (ErrorReport{KLP_ERR_INVALID_UTF8_BYTE, 1, 4, 0, 5}));
}

TEST(Head, ByteOrderMark) {
    EXPECT_TRUE(read_mem(BOM + ".a=1;").ok);
    EXPECT_TRUE(read_mem(BOM).ok);
    EXPECT_EQ(read_mem(" " + BOM).last, (ErrorReport{KLP_ERR_INVALID_BYTE_ORDER_MARK, 1, 2, 0xBF, 3}));
    EXPECT_EQ(read_mem(BOM + BOM).last.code, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    EXPECT_EQ(read_mem("\xEF\xBC\x80").last, (ErrorReport{KLP_ERR_INVALID_BYTE_ORDER_MARK, 1, 1, 0x80, 2}));
    EXPECT_EQ(read_mem("\xEF" "a").last.code, KLP_ERR_INVALID_UTF8_BYTE);
    EXPECT_EQ(read_mem(".a=1;" + BOM).last.code, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    // Inside the first comment line the mark is refused; elsewhere in comments it is text.
    EXPECT_EQ(read_mem("# x" + BOM + "\n").last, (ErrorReport{KLP_ERR_INVALID_BYTE_ORDER_MARK, 1, 4, 0xBF, 5}));
    EXPECT_TRUE(read_mem("# x\xEF\xBB\xBE\xEF\xBC\x80\n").ok);
    EXPECT_TRUE(read_mem(".a=1; # x" + BOM + "\n").ok);
    EXPECT_TRUE(read_mem(".a=\"" + BOM + "\";").ok);
}

TEST(Head, Peek) {
    EXPECT_FALSE(klpx_peek_version(nullptr, 5, nullptr, nullptr));
    EXPECT_FALSE(klpx_peek_version("#!kelpix 1.2", 0, nullptr, nullptr));
    EXPECT_FALSE(peeked(BOM));
    EXPECT_FALSE(peeked("   \n"));
    EXPECT_FALSE(peeked(".a=1;\n#!kelpix 1.2"));
    EXPECT_EQ(peeked(BOM + " \x0B\x0C#!kelpix 3.4\r\n"), ver(3, 4));
    EXPECT_TRUE(klpx_peek_version("#!kelpix 1.2", 12, nullptr, nullptr));
    uint16_t ma = 7, mi = 7;
    EXPECT_FALSE(klpx_peek_version("#!kelpix 1.", 11, &ma, &mi));
    EXPECT_EQ(ma, 7);
    EXPECT_EQ(mi, 7);
}

}  // namespace
