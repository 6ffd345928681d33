#include "AllocationGuard.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
thread_local int64_t threadAllocations = 0;
thread_local int64_t threadDeallocations = 0;
thread_local int64_t threadLocks = 0;

void* allocate (std::size_t size)
{
    ++threadAllocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++threadAllocations;
    const auto a = static_cast<std::size_t> (alignment);
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}

void release (void* p)
{
    if (p != nullptr)
        ++threadDeallocations;
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

// Mutex locking is interposed here and forwarded to the C library.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Function = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    ++threadLocks;
    return real (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    using Function = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
    ++threadLocks;
    return real (mutex);
}

namespace merw::test
{
AllocationGuard::AllocationGuard()
    : allocationsAtStart (threadAllocations), deallocationsAtStart (threadDeallocations), locksAtStart (threadLocks)
{
}

AllocationGuard::~AllocationGuard() = default;

int64_t AllocationGuard::allocations() const { return threadAllocations - allocationsAtStart; }
int64_t AllocationGuard::deallocations() const { return threadDeallocations - deallocationsAtStart; }
int64_t AllocationGuard::locks() const { return threadLocks - locksAtStart; }
} // namespace merw::test
