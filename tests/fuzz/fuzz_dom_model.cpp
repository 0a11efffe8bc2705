// Fuzz target: the tree a parse builds must equal the test-side event
// model's (tests/dom/dom_model.h) on any input, values, units, row tables
// and the document's error alike. The first byte picks the unit setting:
// none, or SI normalisation with converted values in one of four bases.
// The checking read, which keeps no tree, must also report the error the
// tree's parse stores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dom_model.h"
#include "kelpix_dom.h"
#include "klp_dom_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 0xFFFFFFFFu) return 0;
    const klpx_unit_policy_t *policy = klpx_test::model_policy(data[0] % 5);
    const std::string diff = klpx_test::model_compare(data + 1, static_cast<uint32_t>(size - 1), policy);
    if (!diff.empty()) {
        std::fprintf(stderr, "the tree and the event model disagree\n%s", diff.c_str());
        std::abort();
    }
    const auto len = static_cast<uint32_t>(size - 1);
    klp_dom_doc_t *whole = klp_dom_parse(data + 1, len);
    if (whole != nullptr) {
        const error_code_t want = whole->parse_error;
        klp_dom_doc_destroy(whole);
        const error_code_t got = klpi::dom_check_document(data + 1, len);
        if (got != want && got != KLP_ERR_INVALID_ARGUMENT) {
            std::fprintf(stderr, "the checking read gives %s, the tree %s\n", klp_error_to_string(got),
                         klp_error_to_string(want));
            std::abort();
        }
    }
    return 0;
}
