#pragma once

// Counts calls to the global allocation functions and to pthread mutex locking
// on the calling thread while a guard is alive, so a test can prove that a piece
// of code allocates nothing and takes no lock.

#include <cstdint>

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
    // Mutex lock attempts (lock and trylock) seen on this thread since construction.
    int64_t locks() const;

private:
    int64_t allocationsAtStart;
    int64_t deallocationsAtStart;
    int64_t locksAtStart;
};

} // namespace merw::test
