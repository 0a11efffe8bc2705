// libFuzzer target for the writer's fast paths: the input's bytes choose a
// sequence of typed writes, events, unit spellings and flushes, the sink and
// the write options; a writer opened with the fast paths on and one opened
// with them off must agree on every result, error, error offset, byte and
// state. The input, read as a document, is also re-written from its
// verified events both ways.
#include "writer_fast_diff.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    klpx_wtest::ByteChoices choices(data, size);
    const klpx_wtest::DiffCase dc = klpx_wtest::generate_diff_case(choices);
    std::string fault = klpx_wtest::fast_diff_fault(dc);
    if (fault.empty()) fault = klpx_wtest::fast_diff_fault(dc, klpx_wtest::Look::now_and_then);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n%s\n", fault.c_str(), klpx_wtest::describe_diff_case(dc).c_str());
        std::abort();
    }
    const std::string doc(reinterpret_cast<const char *>(data), size);
    for (const bool pretty : {false, true}) {
        fault = klpx_wtest::fast_diff_document_fault(doc, pretty, pretty ? 5 : 0);
        if (fault.empty()) fault = klpx_wtest::fast_diff_lockstep_fault(doc, pretty, pretty ? 0 : 5);
        if (!fault.empty()) {
            std::fprintf(stderr, "%s\n", fault.c_str());
            std::abort();
        }
    }
    return 0;
}
