// Fuzz target: arbitrary bytes parsed into a document tree must never
// crash, hang or leak; the tree's checks must agree with the plain
// recursive walk on whatever was built; and the first line, read as a
// decimal number, must convert to the same double through the fast and the
// general path (and as glibc's strtod reads it), and to the same integer
// through the direct and the digit-base readers.
//
// The first byte picks the options: bit 0 parses under a unit policy that
// normalises to SI units (bits 1-2 choose the base of converted values).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dom_check_oracle.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void check_tree(const klp_dom_doc_t *d) {
    for (uint32_t i = 0; i < d->count; ++i) {
        const klp_dom_node_t *n = d->entries[i].value;
        if (static_cast<uint32_t>(klp_dom_check_homogeneous(n, 0)) != klpx_test::oracle_check(n, 0))
            fail("the tree's checks and the plain walk disagree");
    }
    if (static_cast<uint32_t>(klp_dom_keys_unique(d->entries, d->count)) != klpx_test::oracle_unique(d->entries, d->count))
        fail("unique-key checks disagree");
    // All entries through one checker, as the parse checks them.
    uint32_t want = 0;
    for (uint32_t i = 0; i < d->count && want == 0; ++i) want = klpx_test::oracle_check(d->entries[i].value, 0);
    if (klpi::dom_check_entries(d->entries, d->count) != want) fail("the document's checks and the plain walk disagree");
}

void check_decimal(const uint8_t *data, size_t size) {
    size_t n = 0;
    while (n < size && n < 64 && data[n] != '\n' && data[n] != 0) ++n;
    const char *text = reinterpret_cast<const char *>(data);
    double fast = 0, slow = 0;
    const bool before = klpi::fast_paths_on();
    klpi::set_fast_paths(true);
    const auto a = klpi::dom_decimal_to_double(text, static_cast<uint32_t>(n), &fast);
    klpi::set_fast_paths(false);
    const auto b = klpi::dom_decimal_to_double(text, static_cast<uint32_t>(n), &slow);
    klpi::set_fast_paths(before);
    if (a != b) fail("decimal paths disagree on acceptance");
    if (a != klpi::dom_made::ok) return;
    if (std::memcmp(&fast, &slow, sizeof fast) != 0) fail("decimal paths disagree");
    const std::string s(text, n);
    const double want = std::strtod(s.c_str(), nullptr);
    if (std::memcmp(&fast, &want, sizeof want) != 0) fail("decimal conversion differs from strtod");
}

// The same line as an integer, read directly and through the digit-base
// readers, under a few types.
void check_integer(const uint8_t *data, size_t size) {
    size_t n = 0;
    while (n < size && n < 64 && data[n] != '\n' && data[n] != 0) ++n;
    const std::string s(reinterpret_cast<const char *>(data), n);
    static const value_type_spec_t types[] = {{0, 0, 0}, {KLP_FAMILY_SINT, 64, 0}, {KLP_FAMILY_UINT, 8, 10},
                                              {KLP_FAMILY_SINT, 13, 0}, {KLP_FAMILY_DATETIME, 64, 2}};
    for (const value_type_spec_t &t : types) {
        klp_dom_node_t *a = nullptr, *b = nullptr;
        const bool before = klpi::fast_paths_on();
        klpi::set_fast_paths(true);
        const auto ra = klpi::dom_make_int(s.data(), static_cast<uint32_t>(n), t, &a);
        klpi::set_fast_paths(false);
        const auto rb = klpi::dom_make_int(s.data(), static_cast<uint32_t>(n), t, &b);
        klpi::set_fast_paths(before);
        const bool same = ra == rb && (a == nullptr) == (b == nullptr) &&
                          (a == nullptr || (a->val.int_val == b->val.int_val && a->value_type.family == b->value_type.family &&
                                            a->value_type.width == b->value_type.width));
        klp_dom_node_destroy(a);
        klp_dom_node_destroy(b);
        if (!same) fail("integer paths disagree");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check_decimal(data, size);
    check_integer(data, size);
    if (size == 0 || size > 0xFFFFFFFFu) return 0;
    const uint8_t opts = data[0];
    klpx_unit_policy_t policy{};
    policy.normalise = KLPX_UNIT_NORMALISE_SI;
    policy.on_inexact = KLPX_UNIT_INEXACT_LEAVE;
    static const uint32_t bases[] = {0, 10, 16, 2};
    policy.normalise_base = bases[(opts >> 1) & 3];
    klp_dom_doc_t *d = klp_dom_parse_policy(data + 1, static_cast<uint32_t>(size - 1), (opts & 1) ? &policy : nullptr);
    if (d != nullptr) {
        check_tree(d);
        klp_dom_doc_destroy(d);
    }
    return 0;
}
