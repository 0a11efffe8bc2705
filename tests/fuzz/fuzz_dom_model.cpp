// Fuzz target: the tree a parse builds must equal the test-side event
// model's (tests/dom/dom_model.h) on any input, values, units, row tables
// and the document's error alike. The first byte picks the unit setting
// (its value mod 5): none, or SI normalisation with converted values in one
// of four bases; and whether the fast paths are on (its value / 5 even) or
// off, so that the general algorithms are held to the model as well. The
// checking read, which keeps no tree, must report the error the tree's
// parse stores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dom_model.h"
#include "kelpix_dom.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 0xFFFFFFFFu) return 0;
    const klpx_unit_policy_t *policy = klpx_test::model_policy(data[0] % 5);
    const bool before = klpi::fast_paths_on();
    klpi::set_fast_paths(data[0] / 5 % 2 == 0);
    const std::string diff = klpx_test::model_compare(data + 1, static_cast<uint32_t>(size - 1), policy);
    const auto len = static_cast<uint32_t>(size - 1);
    klp_dom_doc_t *whole = klp_dom_parse(data + 1, len);
    const error_code_t want = whole != nullptr ? whole->parse_error : KLP_ERR_INVALID_ARGUMENT;
    klp_dom_doc_destroy(whole);
    const error_code_t got = klpi::dom_check_document(data + 1, len);
    klpi::set_fast_paths(before);
    if (!diff.empty()) {
        std::fprintf(stderr, "the tree and the event model disagree\n%s", diff.c_str());
        std::abort();
    }
    if (got != want) {
        std::fprintf(stderr, "the checking read gives %s, the tree %s\n", klp_error_to_string(got),
                     klp_error_to_string(want));
        std::abort();
    }
    return 0;
}
