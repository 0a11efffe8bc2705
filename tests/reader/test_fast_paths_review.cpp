// The steps the statement path takes between statements without the
// general loop (the key right after a ';', a '{' or "};" and one line end,
// "};" as one step, struct events on their prepared record), against the
// reader with every fast path off, at the boundaries where they must hand
// over: an error or an odd byte right after the line end, a limit that
// cuts there, and the callbacks' setups the fuzz entry never combines (a
// unit policy together with pauses or a refusal).
#include "fast_path_diff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const klpx_event_fn accept_all = [](void *, klpx_event_t, const klpx_data_t *) { return true; };

// Line ends right after ';', '{' and "};", followed by a key, an error, a
// struct's end, a blank, another line end or the end of the document.
const std::vector<std::string> handover_docs = {
    ".a=1;\n.b=@;\n.c=2;",
    ".a={\n.b=@;};\n.c=2;",
    ".a=1;\n}\n.b=2;\n.s={.c=1;};\n}\n;.d=1;",
    ".a=1;\n.\n.b=2;\n.=2;\n.c={\n.=1;};\n.d\n=2;",
    ".s={.a=1;.b=@@;}};.c=1;\n.d={.e=@};\n.f=1;\n.g={.h=[1,2;};\n.i=2;",
    ".a=[{.b=1;}\n,{.c=2;}];\n.d={\n.e=[{}];\n};\n.f={.g=[{.h=1;}};];\n.i=1;",
    ".s={.a=1 m;};\n.a={};\n.a=2;\n.k={.s={};};\n.s={.x={.y=3 k~m;};};\n.t={.u=<uint:8,m>1;}\n;",
    ".a={.b=1;}\r;\n.c={\r\n}\r\n;\n.d={.e=1;};\xEF\xBB\xBF.f=1;\n.g={}\n;\n.",
    ".a=1;\n.bb=2;\n.s={\n.ccc=3;};\n.dddd=4;\n.s={\n.eeeee={\n.f=1;};};\n.g={};;\n.h=1;",
};

// The option bytes of the fuzz entry that reach these steps (the listeners,
// the small limits, the text limit, conversions; the file limit once), each
// with no setup, unit policies, pauses and a refusal.
TEST(FastPathHandover, EveryOptionAfterTheKeyTakenAtOnce) {
    std::vector<unsigned> options;
    for (unsigned bits = 0; bits < 32; ++bits)
        options.push_back((bits & 1 ? 1u : 0u) | (bits & 2 ? 64u : 0u) | (bits & 4 ? 8u : 0u) |
                          (bits & 8 ? 16u : 0u) | (bits & 16 ? 128u : 0u));
    options.push_back(32u | 64u);
    options.push_back(32u | 8u | 1u);
    for (const std::string &doc : handover_docs) {
        for (unsigned cfg : options) {
            for (unsigned seed : {1u, 100u, 102u, 152u, 203u}) {
                std::string in{static_cast<char>(cfg), static_cast<char>(seed)};
                in += doc;
                std::string why;
                ASSERT_TRUE(klpx_test::fast_paths_agree(reinterpret_cast<const uint8_t *>(in.data()), in.size(), &why))
                    << "option byte " << cfg << ", seed " << seed << ": " << why
                    << "\ndocument: " << klpx_test::escape_bytes(doc.data(), doc.size());
            }
        }
    }
}

// A unit policy (per-field rules follow the struct events on the key path)
// together with pauses or a refusal at every event.
TEST(FastPathHandover, PolicyTogetherWithPausesAndRefusals) {
    std::vector<klpx_read_flags_t> listeners(3);
    listeners[1].on_verified = accept_all;
    listeners[2].on_unverified = accept_all;
    for (const std::string &doc : {handover_docs[2], handover_docs[4], handover_docs[6]}) {
        for (unsigned which = 0; which < 4; ++which) {
            for (klpx_read_flags_t f : listeners) {
                for (bool coe : {false, true}) {
                    f.continue_on_error = coe;
                    for (uint64_t n = 1; n <= 40; ++n) {
                        klpx_test::ReadSetup setup;
                        setup.policy = &klpx_test::test_unit_policy(which);
                        if (n <= 6)
                            setup.pause_every = n;
                        else
                            setup.refuse_at = n - 6;
                        std::string why;
                        ASSERT_TRUE(klpx_test::fast_paths_agree_on(doc, f, static_cast<uint32_t>(n), &why, setup))
                            << "policy " << which << (setup.pause_every ? ", pause every " : ", refuse at ")
                            << (setup.pause_every ? setup.pause_every : setup.refuse_at)
                            << (coe ? ", with" : ", without") << " continue_on_error: " << why
                            << "\ndocument: " << klpx_test::escape_bytes(doc.data(), doc.size());
                    }
                }
            }
        }
    }
}

// The text and file limits at every byte, cutting between the line end and
// the key taken after it, and key length limits around the keys taken so.
TEST(FastPathHandover, LimitsAtEveryByteAroundTheLineEnd) {
    const std::string doc = ".a=1;\n.bb={\n.c={};\n.ddd={\n};\n}\n;\n.e=2;\r\n.f={\n.g=3;};\n.h=1;\n";
    std::vector<klpx_read_flags_t> listeners(3);
    listeners[1].on_verified = accept_all;
    listeners[2].on_unverified = accept_all;
    auto expect_same = [&](klpx_read_flags_t f, uint32_t seed, const char *what) {
        for (bool coe : {false, true}) {
            f.continue_on_error = coe;
            std::string why;
            EXPECT_TRUE(klpx_test::fast_paths_agree_on(doc, f, seed, &why))
                << what << " " << seed << (coe ? ", with" : ", without") << " continue_on_error: " << why;
        }
    };
    for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
        for (klpx_read_flags_t f : listeners) {
            klpx_read_flags_t g = f;
            f.max_text_bytes = n;
            g.max_file_size = n;
            expect_same(f, static_cast<uint32_t>(n), "max_text_bytes");
            expect_same(g, static_cast<uint32_t>(n), "max_file_size");
        }
    }
    for (uint16_t k = 1; k <= 4; ++k) {
        klpx_read_flags_t f = listeners[1];
        f.max_identifier_length = k;
        expect_same(f, k, "max_identifier_length");
    }
}

}  // namespace
