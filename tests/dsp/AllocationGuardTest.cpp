#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// The no-allocation and no-lock tests are only as good as the guard: it must see both.
TEST (AllocationGuard, SeesAllocationsAndLocksOnThisThread)
{
    std::mutex mutex;
    merw::test::AllocationGuard guard;
    auto p = std::make_unique<int[]> (64);
    {
        std::lock_guard<std::mutex> lock (mutex);
    }
    p.reset();
    EXPECT_EQ (guard.allocations(), 1);
    EXPECT_EQ (guard.deallocations(), 1);
    EXPECT_EQ (guard.locks(), 1);
}
