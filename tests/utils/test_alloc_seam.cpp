// The allocation-failure seam that the other tests rely on.
#include "klp_alloc.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(AllocSeam, FailsTheNthAllocationAndEveryLaterOneUntilDisarmed) {
    {
        // The first two allocations succeed and every later one fails. xmalloc, xcalloc and
        // xrealloc from nullptr all count toward the limit.
        klpx_test::FailAllocAfter guard(2);
        void *a = klpi::xmalloc(8);
        void *b = klpi::xcalloc(1, 8);
        void *c = klpi::xmalloc(8);
        void *d = klpi::xrealloc(nullptr, 8);
        EXPECT_NE(a, nullptr);
        EXPECT_NE(b, nullptr);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(d, nullptr);
        // Only a and b are freed, because c and d are null.
        klpi::xfree(a);
        klpi::xfree(b);
    }
    // Outside the guard's scope, allocation works again.
    void *e = klpi::xmalloc(8);
    EXPECT_NE(e, nullptr) << "disarmed when the guard ends";
    klpi::xfree(e);
}

TEST(AllocSeam, FailsOnlyTheNthAllocationWhenAskedTo) {
    {
        // Zero-based: only the second allocation fails.
        klpx_test::FailOnlyAlloc guard(1);
        void *a = klpi::xmalloc(8);
        void *b = klpi::xcalloc(1, 8);
        void *c = klpi::xrealloc(nullptr, 8);
        void *d = klpi::xmalloc(8);
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_NE(c, nullptr) << "the allocations after the one that failed succeed";
        EXPECT_NE(d, nullptr);
        klpi::xfree(a);
        klpi::xfree(c);
        klpi::xfree(d);
    }
    {
        // Armed again after a run that fails every later allocation: the
        // mode is the one asked for last.
        klpx_test::FailAllocAfter every(0);
        EXPECT_EQ(klpi::xmalloc(8), nullptr);
    }
    {
        // Index 0 fails the very first allocation, and the next one succeeds.
        klpx_test::FailOnlyAlloc guard(0);
        EXPECT_EQ(klpi::xmalloc(8), nullptr);
        void *e = klpi::xmalloc(8);
        EXPECT_NE(e, nullptr);
        klpi::xfree(e);
    }
    // This guard lasts until the end of the test.
    klpx_test::FailAllocAfter every(0);
    EXPECT_EQ(klpi::xmalloc(8), nullptr);
    EXPECT_EQ(klpi::xmalloc(8), nullptr) << "failing every later allocation again";
}

TEST(AllocSeam, ForEachFailureVisitsEveryAllocation) {
    // Three allocations: the attempt succeeds only once none fails.
    int failures = klpx_test::for_each_alloc_failure([] {
        klpi::unique_free<void> a(klpi::xmalloc(1)), b(klpi::xmalloc(1)), c(klpi::xmalloc(1));
        return a && b && c;
    });
    // One forced failure per allocation, three in all.
    EXPECT_EQ(failures, 3);
}

}  // namespace
