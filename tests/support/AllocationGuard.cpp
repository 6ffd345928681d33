#include "AllocationGuard.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// Outside sanitizer builds the C allocation functions are interposed here and
// forwarded to the C library's own entry points, so malloc, calloc, realloc and
// free are counted as well as the C++ operators built on them. Sanitizer builds
// intercept the C functions themselves; there only the C++ operators are counted.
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

namespace
{
thread_local int64_t threadAllocations = 0;
thread_local int64_t threadDeallocations = 0;
thread_local int64_t threadLocks = 0;
thread_local int64_t threadWaits = 0;
thread_local int64_t threadOperatorBytes = 0;

// The operators count only where malloc and free are not counted already.
constexpr bool operatorsCount = ! MERW_COUNT_C_ALLOCATIONS;

void* allocate (std::size_t size)
{
    threadAllocations += operatorsCount;
    threadOperatorBytes += (int64_t) size;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++threadAllocations; // aligned_alloc is not interposed
    threadOperatorBytes += (int64_t) size;
    const auto a = static_cast<std::size_t> (alignment);
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}

void release (void* p)
{
    if (p != nullptr)
        threadDeallocations += operatorsCount;
    std::free (p);
}
} // namespace

#if MERW_COUNT_C_ALLOCATIONS
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    ++threadAllocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++threadAllocations;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    ++threadAllocations;
    return __libc_realloc (p, size);
}

void free (void* p)
{
    if (p != nullptr)
        ++threadDeallocations;
    __libc_free (p);
}
}
#endif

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

// Mutex locking and condition waits (wait, timedwait, clockwait) are interposed here and forwarded to the C library.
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

extern "C" int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    using Function = int (*) (pthread_cond_t*, pthread_mutex_t*);
    static const auto real = reinterpret_cast<Function> (dlvsym (RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    ++threadWaits;
    return real (condition, mutex);
}

extern "C" int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    using Function = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static const auto real = reinterpret_cast<Function> (dlvsym (RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    ++threadWaits;
    return real (condition, mutex, until);
}

extern "C" int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* until)
{
    using Function = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "pthread_cond_clockwait"));
    ++threadWaits;
    return real (condition, mutex, clock, until);
}

namespace merw::test
{
AllocationGuard::AllocationGuard()
    : allocationsAtStart (threadAllocations), deallocationsAtStart (threadDeallocations), locksAtStart (threadLocks),
      waitsAtStart (threadWaits), operatorBytesAtStart (threadOperatorBytes)
{
}

AllocationGuard::~AllocationGuard() = default;

int64_t AllocationGuard::allocations() const { return threadAllocations - allocationsAtStart; }
int64_t AllocationGuard::operatorBytes() const { return threadOperatorBytes - operatorBytesAtStart; }
int64_t AllocationGuard::deallocations() const { return threadDeallocations - deallocationsAtStart; }
int64_t AllocationGuard::locks() const { return threadLocks - locksAtStart; }
int64_t AllocationGuard::waits() const { return threadWaits - waitsAtStart; }
} // namespace merw::test
