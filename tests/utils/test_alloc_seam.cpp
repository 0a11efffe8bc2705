// The allocation-failure seam that the other tests rely on.
#include "klp_alloc.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(AllocSeam, FailsTheNthAllocationAndEveryLaterOneUntilDisarmed) {
    {
        klpx_test::FailAllocAfter guard(2);
        void *a = klpi::xmalloc(8);
        void *b = klpi::xcalloc(1, 8);
        void *c = klpi::xmalloc(8);
        void *d = klpi::xrealloc(nullptr, 8);
        EXPECT_NE(a, nullptr);
        EXPECT_NE(b, nullptr);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(d, nullptr);
        klpi::xfree(a);
        klpi::xfree(b);
    }
    void *e = klpi::xmalloc(8);
    EXPECT_NE(e, nullptr) << "disarmed when the guard ends";
    klpi::xfree(e);
}

TEST(AllocSeam, ForEachFailureVisitsEveryAllocation) {
    // Three allocations: the attempt succeeds only once none fails.
    int failures = klpx_test::for_each_alloc_failure([] {
        klpi::unique_free<void> a(klpi::xmalloc(1)), b(klpi::xmalloc(1)), c(klpi::xmalloc(1));
        return a && b && c;
    });
    EXPECT_EQ(failures, 3);
}

}  // namespace
