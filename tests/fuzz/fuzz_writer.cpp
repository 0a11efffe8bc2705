// libFuzzer target for the writer: the input's bytes choose an event
// sequence (well formed or a near miss), a flag word, a version and a mode;
// whatever the writer accepts and finishes must read back as the same
// events, and re-writing the re-read events must be a fixed point.
#include "writer_property.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    klpx_wtest::ByteChoices choices(data, size);
    const klpx_wtest::WriterCase wc = klpx_wtest::generate_writer_case(choices);
    const std::string fault = klpx_wtest::writer_property_fault(wc);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n%s\n", fault.c_str(), klpx_wtest::describe_case(wc).c_str());
        std::abort();
    }
    return 0;
}
