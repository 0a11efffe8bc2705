// The one fast-path switch governs every fast path: with it off, reading,
// building a tree, writing and converting number texts enter none of them
// (the use counters stay still) and a reader opens without its own; with it
// on, the same work enters every one, so the work really reaches them.
#include "kelpix.h"
#include "kelpix_dom.h"
#include "klp_fast_paths.h"
#include "klp_float.h"
#include "klp_lexer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kPaths = static_cast<unsigned>(klpi::fast_path::count);
using Uses = std::array<uint64_t, kPaths>;

Uses uses_now() {
    Uses u;
    for (unsigned i = 0; i < kPaths; ++i) u[i] = klpi::fast_path_uses[i];
    return u;
}

struct ReaderFlags {
    bool lexer;
    bool validator;
};

// Reads, builds a tree, writes and converts numbers; what the opened
// reader's own fast flags were.
ReaderFlags work() {
    const std::string doc =
        "#!kelpix 1.2\n.i=12;.d=1.25;.f=<float:64>2.5;.u=<uint:16>7;.a=[1,2];.r=[1,2,3,4]/[5,6,7,8];.z=0;\n";

    klpx_reader_t *r = klpx_reader_create();
    EXPECT_NE(r, nullptr);
    EXPECT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, nullptr));
    const ReaderFlags flags{r->lex.fast, r->val.fast};
    EXPECT_TRUE(klpx_read(r)) << klp_error_to_string(klpx_reader_get_error(r));
    klpx_reader_destroy(r);

    klp_dom_doc_t *tree = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
    EXPECT_NE(tree, nullptr);
    klp_dom_doc_destroy(tree);

    klpx_writer_t *w = klpx_writer_create();
    char out[256];
    EXPECT_TRUE(klpx_open_write_mem(w, out, sizeof out, false, nullptr));
    EXPECT_TRUE(klpx_write_float(w, "x", 64, 0.1));
    EXPECT_TRUE(klpx_write_finish(w));
    klpx_writer_destroy(w);

    klp_float_t *f = klp_float_alloc(53);
    EXPECT_TRUE(klp_float_from_str(f, "0.3", 10));
    char text[64];
    EXPECT_NE(klp_float_to_str(f, text, sizeof text, 10), 0u);
    EXPECT_STREQ(text, "3e-1");
    klp_float_free(f);
    return flags;
}

TEST(FastPathSwitch, OffEntersNoFastPathAndOnEntersEach) {
    klpx_test::KeepFastPaths keep;

    klpi::set_fast_paths(false);
    EXPECT_FALSE(klp_lex_fast_paths()) << "the reader's switch is the same switch";
    const Uses before_off = uses_now();
    const ReaderFlags off = work();
    EXPECT_FALSE(off.lexer);
    EXPECT_FALSE(off.validator);
    EXPECT_EQ(uses_now(), before_off);

    klpi::set_fast_paths(true);
    EXPECT_TRUE(klp_lex_fast_paths());
    const Uses before_on = uses_now();
    const ReaderFlags on = work();
    EXPECT_TRUE(on.lexer);
    EXPECT_TRUE(on.validator);
    const Uses after_on = uses_now();
    for (unsigned i = 0; i < kPaths; ++i) EXPECT_GT(after_on[i], before_on[i]) << "fast path " << i << " not reached";
}

}  // namespace
