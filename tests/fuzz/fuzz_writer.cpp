// libFuzzer target for the writer: the input's bytes choose an event
// sequence (well formed or a near miss), a flag word, a version and a mode;
// whatever the writer accepts and finishes must read back as the same
// events, and re-writing the re-read events must be a fixed point. The
// input's first eight bytes, as a double, are also printed as the float text
// of a typed write at each type, with the fast path on and off: both must
// agree byte for byte.
#include "klp_fast_paths.h"
#include "klp_writer.h"
#include "writer_property.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void float_text_both_ways(const uint8_t *data, size_t size) {
    if (size < 8) return;
    double v;
    std::memcpy(&v, data, sizeof v);
    const value_type_spec_t types[] = {{KLP_FAMILY_FLOAT, 0, 0},      {KLP_FAMILY_FLOAT, 64, 0},
                                       {KLP_FAMILY_FLOAT, 32, 0},     {KLP_FAMILY_FLOAT, 16, 0},
                                       {KLP_FAMILY_FLOAT_FIX, 64, 8}, {KLP_FAMILY_FLOAT_DEC, 128, 0}};
    for (const value_type_spec_t &vt : types) {
        char fast[64], general[64];
        const bool before = klpi::fast_paths_on();
        klpi::set_fast_paths(true);
        const uint32_t a = klp_w_format_double(fast, sizeof fast, v, vt);
        klpi::set_fast_paths(false);
        const uint32_t b = klp_w_format_double(general, sizeof general, v, vt);
        klpi::set_fast_paths(before);
        if (a != b || (a != 0xFFFFFFFFu && std::strcmp(fast, general) != 0)) {
            std::fprintf(stderr, "float text differs for %a at %u/%u: %s | %s\n", v, vt.family, vt.width, fast, general);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    float_text_both_ways(data, size);
    klpx_wtest::ByteChoices choices(data, size);
    const klpx_wtest::WriterCase wc = klpx_wtest::generate_writer_case(choices);
    const std::string fault = klpx_wtest::writer_property_fault(wc);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n%s\n", fault.c_str(), klpx_wtest::describe_case(wc).c_str());
        std::abort();
    }
    return 0;
}
