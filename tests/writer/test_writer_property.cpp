// The writer's round-trip property over random event sequences (fixed
// seed): whatever the writer accepts and finishes reads back as the same
// events, and re-writing the re-read events is a fixed point.
#include "writer_property.h"

#include <gtest/gtest.h>

namespace {

using namespace klpx_wtest;

TEST(WriterProperty, AcceptedDocumentsReadBack) {
    RngChoices c(2323);
    PropertyStats stats;
    int faults = 0;
    for (int i = 0; i < 30000 && faults < 5; ++i) {
        const WriterCase wc = generate_writer_case(c);
        const std::string fault = writer_property_fault(wc, &stats);
        if (!fault.empty()) {
            ++faults;
            ADD_FAILURE() << "case " << i << ": " << fault << "\n" << describe_case(wc);
        }
    }
    // The generator reaches accepted documents often enough to matter.
    EXPECT_GT(stats.accepted, stats.cases / 10);
    EXPECT_GT(stats.events_compared, 5000u);
    std::printf("cases %llu accepted %llu data events compared %llu\n",
                static_cast<unsigned long long>(stats.cases), static_cast<unsigned long long>(stats.accepted),
                static_cast<unsigned long long>(stats.events_compared));
}

}  // namespace
