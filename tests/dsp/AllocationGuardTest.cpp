#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

// The no-allocation and no-lock tests are only as good as the guard: it must see
// allocations through new and through the C functions, locks and waits.
TEST (AllocationGuard, SeesAllocationsLocksAndWaitsOnThisThread)
{
    std::mutex mutex;
    std::condition_variable condition;
    const auto lockAndWait = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        condition.wait_for (lock, std::chrono::microseconds (1));
    };
    // winpthreads (Windows) allocates a mutex's and a condition's insides on their
    // first use: used once before counting, they must then allocate nothing.
    lockAndWait();
    merw::test::AllocationGuard guard;
    auto p = std::make_unique<int[]> (64);
    lockAndWait();
    p.reset();
    EXPECT_EQ (guard.allocations(), 1);
    EXPECT_EQ (guard.deallocations(), 1);
    EXPECT_GE (guard.locks(), 1);
    EXPECT_EQ (guard.waits(), 1);
}

#if MERW_COUNT_C_ALLOCATIONS
TEST (AllocationGuard, SeesTheCAllocationFunctions)
{
    merw::test::AllocationGuard guard;
    void* volatile a = std::malloc (16);
    void* volatile b = std::calloc (4, 4);
    a = std::realloc (a, 64);
    std::free (a);
    std::free (b);
    EXPECT_EQ (guard.allocations(), 3);
    EXPECT_EQ (guard.deallocations(), 2);
}
#endif
