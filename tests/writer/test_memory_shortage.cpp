// Memory shortage while checking and rescaling wide integers: with the n-th
// allocation failing, for n = 0, 1, ... until the work succeeds, the reader,
// the tree, the canonical observer and the writer (also while rescaling to
// reduced units) either succeed with the same output as with ample memory
// or report their memory error - never "value_out_of_range" or another
// refusal of a value that fits.
#include "kelpix.h"
#include "kelpix_dom.h"
#include "klp_alloc.h"
#include "test_support.h"
#include "writer_run.h"

#include <gtest/gtest.h>

#include <string>

using namespace klpx_wtest;

namespace {

// 2^256 - 1 and 2^200, in decimal.
const std::string kMax256 =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";
const std::string kTwo200 = "1606938044258990275541962092341162602522202993782792835301376";

const std::string kDoc = ".big=<uint:256>" + kMax256 + ";.neg=<sint:300>-" + kMax256 + ";";
// Fixed-point values whose range is judged on their exact value (with big
// integers): 1 needs that at every width.
const std::string kFixDoc = ".fix=<float_fix:16>1;.q=<float_fix:32,q8>-1.5;";

struct Read {
    bool ok;
    error_code_t error;
};

Read read_doc(const std::string &doc, const klpx_read_flags_t *flags) {
    klpx_reader_t *r = klpx_reader_create();
    if (r == nullptr) return {false, KLP_ERR_INVALID_ARGUMENT};
    Read out{false, KLP_ERR_INVALID_ARGUMENT};
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, flags)) {
        out.ok = klpx_read(r);
        out.error = klpx_reader_get_error(r);
    }
    klpx_reader_destroy(r);
    return out;
}

TEST(MemoryShortage, ReaderReportsItsMemoryErrorNotARangeError) {
    for (const std::string &doc : {kDoc, kFixDoc}) {
        SCOPED_TRACE(doc);
        ASSERT_TRUE(read_doc(doc, nullptr).ok);
        const int failures = klpx_test::for_each_alloc_failure([&] {
            const Read r = read_doc(doc, nullptr);
            if (!r.ok) {
                EXPECT_EQ(r.error, KLP_ERR_INVALID_ARGUMENT) << klp_error_to_string(r.error);
            }
            return r.ok;
        });
        EXPECT_GT(failures, 2) << "the range checks allocate after the reader's own buffers";
    }
}

TEST(MemoryShortage, TreeIsNullOrWhole) {
    klp_dom_doc_t *full = klp_dom_parse(kDoc.data(), static_cast<uint32_t>(kDoc.size()));
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->parse_error, KLP_ERR_NONE);
    char *want = klp_dom_int_to_str(klp_dom_lookup(full, ".big"), 10);
    ASSERT_NE(want, nullptr);
    klp_dom_doc_destroy(full);
    const int failures = klpx_test::for_each_alloc_failure([&] {
        klp_dom_doc_t *d = klp_dom_parse(kDoc.data(), static_cast<uint32_t>(kDoc.size()));
        if (d == nullptr) return false;
        klpx_test::FailAllocAfter none(-1);
        EXPECT_EQ(d->parse_error, KLP_ERR_NONE) << klp_error_to_string(d->parse_error);
        char *got = klp_dom_int_to_str(klp_dom_lookup(d, ".big"), 10);
        EXPECT_STREQ(got, want);
        klp_dom_free_string(got);
        klp_dom_doc_destroy(d);
        return true;
    });
    klp_dom_free_string(want);
    EXPECT_GT(failures, 2);
}

TEST(MemoryShortage, FixedPointTreeIsNullOrWhole) {
    const int failures = klpx_test::for_each_alloc_failure([&] {
        klp_dom_doc_t *d = klp_dom_parse(kFixDoc.data(), static_cast<uint32_t>(kFixDoc.size()));
        if (d == nullptr) return false;
        klpx_test::FailAllocAfter none(-1);
        EXPECT_EQ(d->parse_error, KLP_ERR_NONE) << klp_error_to_string(d->parse_error);
        const klp_dom_node_t *fix = klp_dom_lookup(d, ".fix"), *q = klp_dom_lookup(d, ".q");
        EXPECT_TRUE(fix != nullptr && fix->val.float_val == 1.0);
        EXPECT_TRUE(q != nullptr && q->val.float_val == -1.5);
        klp_dom_doc_destroy(d);
        return true;
    });
    EXPECT_GT(failures, 2);
}

// A single allocation failing, the later ones succeeding: a fixed-point
// value judged on its exact value keeps its verdict or gets the memory
// error; a digit or a power of ten lost on the way never turns a value that
// fits into one out of range, or the reverse.
TEST(MemoryShortage, OneFailedAllocationLeavesTheFixedPointVerdict) {
    const std::string docs[] = {
        // Rounds to 128: out of range of q8 in 16 bits.
        ".q=<float_fix:16,q8>127.99999999999999999999999999999999999999;",
        // Round to the largest and to the most negative value: fit.
        ".q=<float_fix:16,q8>127.99609375000000000000000000000000000001;",
        ".q=<float_fix:16,q8>-128.0000000000000000000000000000000000001;",
    };
    for (const std::string &doc : docs) {
        SCOPED_TRACE(doc);
        const Read want = read_doc(doc, nullptr);
        for (long n = 0; n < 400; ++n) {
            Read got{};
            {
                klpx_test::FailOnlyAlloc once(n);
                got = read_doc(doc, nullptr);
            }
            if (got.ok != want.ok || got.error != want.error) {
                EXPECT_FALSE(got.ok) << "allocation " << n;
                EXPECT_EQ(got.error, KLP_ERR_INVALID_ARGUMENT)
                    << "allocation " << n << ": " << klp_error_to_string(got.error);
            }
        }
    }
}

// The canonical observer on a reader: the same text, or a failed read whose
// cause is memory (the reader's own error, or the observer's refusal).
TEST(MemoryShortage, CanonicalObserverWritesAllOrReportsMemory) {
    struct Out {
        static bool push(klpx_sink_t *k, const void *data, uint32_t len) {
            static_cast<std::string *>(klpx_sink_get_userdata(k))->append(static_cast<const char *>(data), len);
            return true;
        }
    };
    auto run = [&](std::string &text, Read &res) {
        text.clear();
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, Out::push, nullptr, &text);
        klpx_canon_observer_t *o = klpx_canon_observer_create(&sink, false);
        if (o == nullptr) return false;
        klpx_read_flags_t f{};
        f.on_verified = klpx_canon_observer_on_event;
        f.userdata = o;
        res = read_doc(kDoc, &f);
        const bool finished = res.ok && klpx_canon_observer_finish(o);
        klpx_canon_observer_destroy(o);
        return finished;
    };
    std::string want;
    Read res{};
    ASSERT_TRUE(run(want, res));
    const int failures = klpx_test::for_each_alloc_failure([&] {
        std::string got;
        Read r{true, KLP_ERR_NONE};
        const bool ok = run(got, r);
        if (ok) {
            EXPECT_EQ(got, want);
        }
        if (!r.ok) {
            EXPECT_TRUE(r.error == KLP_ERR_INVALID_ARGUMENT || r.error == KLP_ERR_SCANNER_CALLBACK_FAILED)
                << klp_error_to_string(r.error);
        }
        return ok;
    });
    EXPECT_GT(failures, 2);
}

// The writer's memory errors: "invalid_argument" from its checks, and the
// memory sink's error when rescaling a value runs out of memory.
bool writer_memory_error(const std::string &result) {
    return result.rfind("FAIL invalid_argument", 0) == 0 || result.rfind("FAIL sink_buffer_exhausted", 0) == 0;
}

void sweep_writer(const Seq &events, const RunOpts &o) {
    const std::string want = write_events(events, o);
    ASSERT_EQ(want.rfind("FAIL", 0), std::string::npos) << want;
    const int failures = klpx_test::for_each_alloc_failure([&] {
        const std::string got = write_events(events, o);
        if (got.rfind("FAIL", 0) != 0) {
            EXPECT_EQ(got, want);
            return true;
        }
        EXPECT_TRUE(writer_memory_error(got)) << got;
        return false;
    });
    EXPECT_GT(failures, 1);
    // Each allocation failing alone (the later ones succeeding): the same
    // text, or a memory error.
    int single = 0;
    for (long n = 0;; ++n) {
        std::string got;
        bool reached;
        {
            klpx_test::FailOnlyAlloc guard(n);
            got = write_events(events, o);
            reached = klpi_alloc_countdown < 0;  // the failure disarms the countdown
        }
        if (got.rfind("FAIL", 0) != 0) {
            EXPECT_EQ(got, want) << "the allocation after " << n << " failed";
        } else {
            EXPECT_TRUE(writer_memory_error(got)) << got << ": the allocation after " << n << " failed";
        }
        if (!reached) break;
        ++single;
    }
    EXPECT_GT(single, 1);
}

const value_type_spec_t kU256 = ty(KLP_FAMILY_UINT, 256);

TEST(MemoryShortage, WriterChecksReportItsMemoryError) {
    const Ev w = param(KLP_TOKEN_TYPE_WIDTH, kU256);
    sweep_writer(Seq{key("big")} + ann(kU256, {w}) + Seq{num(kMax256, kU256), key("s")} + ann(kU256, {w}) +
                     Seq{str(kMax256, kU256)},
                 RunOpts{});
}

TEST(MemoryShortage, WriterFixedPointCheckReportsItsMemoryError) {
    const value_type_spec_t fix16 = ty(KLP_FAMILY_FLOAT_FIX, 16);
    const Ev w = param(KLP_TOKEN_TYPE_WIDTH, fix16);
    sweep_writer(Seq{key("fix")} + ann(fix16, {w}) + Seq{num("1", fix16), key("s")} + ann(fix16, {w}) +
                     Seq{str("1", fix16)},
                 RunOpts{});
}

// A unit text as written is checked by reading it back, which needs memory.
TEST(MemoryShortage, WriterUnitTextCheckReportsItsMemoryError) {
    const value_type_spec_t f64 = ty(KLP_FAMILY_FLOAT, 64);
    sweep_writer(Seq{key("p")} + ann(f64, {param(KLP_TOKEN_TYPE_WIDTH, f64), unit_param(f64, "km", "km")}) +
                     Seq{num("5", f64, "km")},
                 RunOpts{});
}

TEST(MemoryShortage, RescalingReportsMemoryNotRange) {
    RunOpts o;
    o.flags = KLP_UNIT_FLAG_REDUCE;
    const Ev w = param(KLP_TOKEN_TYPE_WIDTH, kU256);
    sweep_writer(Seq{key("a")} + ann(kU256, {w, unit_param(kU256, "", "k~m*m")}) +
                     Seq{num(kTwo200, kU256, "k~m*m"), key("b"), num("2.5", ty(KLP_FAMILY_FLOAT, 64), "k~m*m")},
                 o);
}

// A unit whose reduced form changes the prefixes but not the value (k~g*m~s
// to g*s) keeps the value's text as written (its trailing zero too).
TEST(MemoryShortage, RescalingByOneKeepsTheTextOrReportsMemory) {
    RunOpts o;
    o.flags = KLP_UNIT_FLAG_REDUCE;
    const value_type_spec_t f64 = ty(KLP_FAMILY_FLOAT, 64);
    sweep_writer(Seq{key("y"), num("0.50", f64, "k~g*m~s")}, o);
}

}  // namespace
