// Parses that lose one allocation alone, each in turn, while the later ones
// succeed: the parse either gives up (null) or finishes with the verdict a
// parse with enough memory reaches. Documents of many top-level keys whose
// last key repeats an early one: the key hashes the builder keeps grow with
// the keys, and when a growth fails the duplicate must still be found.
#include "kelpix_dom.h"
#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_impl.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// `keys` statements with distinct keys, then one more that repeats the
// key of statement `again`.
std::string keys_then_repeat(uint32_t keys, uint32_t again) {
    std::string doc;
    for (uint32_t i = 0; i < keys; ++i) doc += ".key" + std::to_string(i) + "=" + std::to_string(i % 7) + ";\n";
    doc += ".key" + std::to_string(again) + "=1;\n";
    return doc;
}

// Frees the key-hash array and the hash table the thread may keep from an
// earlier parse, so that the next parse allocates its own.
void drop_kept_key_hashes() {
    for (klpi::DomScratch kind : {klpi::DomScratch::doc_key_hashes, klpi::DomScratch::hash_table}) {
        size_t cap = 0;
        std::free(klpi::dom_scratch_take(kind, 1, &cap));
    }
}

// Parses `doc` with only the allocation after n successful ones failing,
// for every n up to the first parse that did not reach its failure; each
// must be null or end in `want`. Returns how many failed.
int parse_under_single_failures(const std::string &doc, error_code_t want) {
    int failures = 0;
    for (long n = 0; n < 100000; ++n) {
        klp_dom_doc_t *d;
        bool reached;
        drop_kept_key_hashes();
        {
            klpx_test::FailOnlyAlloc guard(n);
            d = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
            // The failure disarms the countdown.
            reached = klpi_alloc_countdown < 0;
        }
        if (d != nullptr) {
            EXPECT_STREQ(klp_error_to_string(klp_dom_doc_get_parse_error(d)), klp_error_to_string(want))
                << "the allocation after " << n << " failed";
            klp_dom_doc_destroy(d);
        }
        if (!reached) break;
        ++failures;
    }
    return failures;
}

TEST(DomSingleAllocFailures, DuplicateLastKeyFoundWhateverAllocationFails) {
    klpx_test::KeepFastPaths keep;
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (uint32_t keys : {600u, 5000u}) {
            for (uint32_t again : {0u, 7u, 511u, keys / 2, keys - 1}) {
                const std::string doc = keys_then_repeat(keys, again);
                klp_dom_doc_t *clean = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
                ASSERT_NE(clean, nullptr);
                EXPECT_EQ(klp_dom_doc_get_parse_error(clean), KLP_ERR_DUPLICATE_STRUCT_KEY);
                klp_dom_doc_destroy(clean);
                EXPECT_GT(parse_under_single_failures(doc, KLP_ERR_DUPLICATE_STRUCT_KEY), 0)
                    << keys << " keys, the last repeating key " << again << (fast ? "" : ", fast paths off");
            }
        }
        // Without the repeat every parse that finishes finds no fault.
        for (uint32_t keys : {600u, 5000u}) {
            std::string doc;
            for (uint32_t i = 0; i < keys; ++i) doc += ".key" + std::to_string(i) + "=1;";
            EXPECT_GT(parse_under_single_failures(doc, KLP_ERR_NONE), 0) << keys << " keys";
        }
    }
}

// The allocations `run` makes.
template <class Run>
long allocations_of(Run run) {
    constexpr long kMany = 1L << 40;
    drop_kept_key_hashes();
    klpi_test_fail_alloc_after(kMany);
    run();
    const long made = kMany - klpi_alloc_countdown;
    klpi_test_fail_alloc_after(-1);
    return made;
}

// More keys than the key check's direct table takes: the check scatters
// the hashes into buckets, each with a table of its own, and then compares
// the keys whose hashes meet. Those are a parse's last allocations; each
// failing alone, the full parse gives up or still finds the repeated key
// (the check falls back to comparing the keys), and the check-only parse
// finds it or reports running out of memory.
TEST(DomSingleAllocFailures, ManyKeysRepeatingOneWhateverCheckAllocationFails) {
    klpx_test::KeepFastPaths keep;
    klpi::set_fast_paths(true);
    constexpr uint32_t kKeys = 140000;
    constexpr long kLast = 12;  // the check's allocations and a few before them
    for (uint32_t again : {0u, 7u}) {
        const std::string doc = keys_then_repeat(kKeys, again);
        const auto size = static_cast<uint32_t>(doc.size());
        const long full = allocations_of([&] { klp_dom_doc_destroy(klp_dom_parse(doc.data(), size)); });
        const long checked = allocations_of([&] { (void)klpi::dom_check_document(doc.data(), size); });
        ASSERT_GT(full, kLast);
        ASSERT_GT(checked, kLast);
        int reached = 0;
        for (long n = full - kLast; n < full; ++n) {
            drop_kept_key_hashes();
            klpx_test::FailOnlyAlloc guard(n);
            klp_dom_doc_t *d = klp_dom_parse(doc.data(), size);
            reached += klpi_alloc_countdown < 0;
            if (d != nullptr) {
                EXPECT_STREQ(klp_error_to_string(klp_dom_doc_get_parse_error(d)), "duplicate_struct_key")
                    << "the allocation after " << n << " of " << full << " failed, key " << again << " repeated";
            }
            klp_dom_doc_destroy(d);
        }
        for (long n = checked - kLast; n < checked; ++n) {
            drop_kept_key_hashes();
            klpx_test::FailOnlyAlloc guard(n);
            const error_code_t e = klpi::dom_check_document(doc.data(), size);
            reached += klpi_alloc_countdown < 0;
            EXPECT_TRUE(e == KLP_ERR_DUPLICATE_STRUCT_KEY || e == KLP_ERR_INVALID_ARGUMENT)
                << klp_error_to_string(e) << ": the allocation after " << n << " of " << checked
                << " failed in the check-only parse, key " << again << " repeated";
        }
        // (A failure before the check may spare it some of its allocations.)
        EXPECT_GE(reached, kLast) << "key " << again << " repeated";
    }
}

}  // namespace
