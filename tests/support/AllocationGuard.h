#pragma once

// Counts calls to the global allocation functions (C++ operators and, outside
// sanitizer builds, malloc/calloc/realloc/free), to pthread mutex locking and to
// condition-variable waits on the calling thread while a guard is alive, so a test
// can prove that a piece of code allocates nothing, takes no lock and never waits.

#include <cstdint>

// Sanitizer builds intercept the C allocation functions themselves; there only the
// C++ operators are counted. GCC and clang announce the sanitizers differently.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define MERW_COUNT_C_ALLOCATIONS 0
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define MERW_COUNT_C_ALLOCATIONS 0
    #endif
#endif
#ifndef MERW_COUNT_C_ALLOCATIONS
    #define MERW_COUNT_C_ALLOCATIONS 1
#endif

namespace merw::test
{

class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();
    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    // Allocations and deallocations seen on this thread since construction.
    int64_t allocations() const;
    int64_t deallocations() const;
    // Bytes asked of the C++ allocation operators (what containers take) since construction.
    int64_t operatorBytes() const;
    // Mutex lock attempts (lock and trylock) seen on this thread since construction.
    int64_t locks() const;
    // Condition-variable waits (wait and timedwait) seen on this thread since construction.
    int64_t waits() const;

private:
    int64_t allocationsAtStart;
    int64_t deallocationsAtStart;
    int64_t locksAtStart;
    int64_t waitsAtStart;
    int64_t operatorBytesAtStart;
};

} // namespace merw::test
