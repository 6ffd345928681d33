#include "AllocationGuard.h"

#include <cstdlib>
#include <new>
#include <pthread.h>

#if defined(_MSC_VER)
    #error "The allocation guard hooks glibc or MinGW-w64 (through the linker); build the tests with one of them"
#elif defined(_WIN32)
    #include <malloc.h>
    #include <windows.h>
#else
    #include <dlfcn.h>
#endif

// Outside sanitizer builds the C allocation functions are interposed here and
// forwarded to the C library's own entry points, so malloc, calloc, realloc and
// free are counted as well as the C++ operators built on them (see
// MERW_COUNT_C_ALLOCATIONS). On Windows (MinGW-w64) the linker wraps the C
// functions and winpthreads' locking (--wrap, set by the build), and the wrappers
// below forward to the real ones.

namespace
{
struct Counters
{
    int64_t allocations = 0;
    int64_t deallocations = 0;
    int64_t locks = 0;
    int64_t waits = 0;
    int64_t operatorBytes = 0;
};

#if defined(_WIN32)
// MinGW's thread_local allocates its storage through malloc on a thread's first
// use, which would re-enter the wrapped malloc; a Windows TLS slot holding counters
// from the process heap allocates nothing that is counted. Each thread's few bytes
// stay allocated until the process ends.
DWORD tlsSlot = TLS_OUT_OF_INDEXES;

Counters& counters()
{
    const DWORD lastError = GetLastError(); // TlsGetValue resets it; callers of malloc may not expect that
    if (tlsSlot == TLS_OUT_OF_INDEXES)
    {
        const DWORD slot = TlsAlloc();
        if (InterlockedCompareExchange (&tlsSlot, slot, TLS_OUT_OF_INDEXES) != TLS_OUT_OF_INDEXES)
            TlsFree (slot);
    }
    auto* c = static_cast<Counters*> (TlsGetValue (tlsSlot));
    if (c == nullptr)
    {
        c = new (HeapAlloc (GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof (Counters))) Counters();
        TlsSetValue (tlsSlot, c);
    }
    SetLastError (lastError);
    return *c;
}
#else
thread_local Counters threadCounters;

Counters& counters() { return threadCounters; }
#endif

// The operators count only where malloc and free are not counted already.
constexpr bool operatorsCount = ! MERW_COUNT_C_ALLOCATIONS;

void* allocate (std::size_t size)
{
    auto& c = counters();
    c.allocations += operatorsCount;
    c.operatorBytes += (int64_t) size;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p)
{
    if (p != nullptr)
        counters().deallocations += operatorsCount;
    std::free (p);
}

// The aligned functions are not interposed: these count themselves.
void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    auto& c = counters();
    ++c.allocations;
    c.operatorBytes += (int64_t) size;
    const auto a = static_cast<std::size_t> (alignment);
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
#if defined(_WIN32)
    if (void* p = _aligned_malloc (rounded, a))
#else
    if (void* p = std::aligned_alloc (a, rounded))
#endif
        return p;
    throw std::bad_alloc();
}

void releaseAligned (void* p)
{
#if defined(_WIN32)
    if (p != nullptr)
        ++counters().deallocations;
    _aligned_free (p);
#else
    release (p); // glibc's free takes aligned blocks and is counted
#endif
}
} // namespace

#if MERW_COUNT_C_ALLOCATIONS && defined(_WIN32)
extern "C"
{
void* __real_malloc (std::size_t);
void* __real_calloc (std::size_t, std::size_t);
void* __real_realloc (void*, std::size_t);
void __real_free (void*);
int __real_pthread_mutex_lock (pthread_mutex_t*);
int __real_pthread_mutex_trylock (pthread_mutex_t*);
int __real_pthread_cond_wait (pthread_cond_t*, pthread_mutex_t*);
int __real_pthread_cond_timedwait (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);

void* __wrap_malloc (std::size_t size)
{
    ++counters().allocations;
    return __real_malloc (size);
}

void* __wrap_calloc (std::size_t count, std::size_t size)
{
    ++counters().allocations;
    return __real_calloc (count, size);
}

void* __wrap_realloc (void* p, std::size_t size)
{
    ++counters().allocations;
    return __real_realloc (p, size);
}

void __wrap_free (void* p)
{
    if (p != nullptr)
        ++counters().deallocations;
    __real_free (p);
}

int __wrap_pthread_mutex_lock (pthread_mutex_t* mutex)
{
    ++counters().locks;
    return __real_pthread_mutex_lock (mutex);
}

int __wrap_pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    ++counters().locks;
    return __real_pthread_mutex_trylock (mutex);
}

int __wrap_pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    ++counters().waits;
    return __real_pthread_cond_wait (condition, mutex);
}

int __wrap_pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    ++counters().waits;
    return __real_pthread_cond_timedwait (condition, mutex, until);
}
}
#elif MERW_COUNT_C_ALLOCATIONS
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    ++counters().allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++counters().allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    ++counters().allocations;
    return __libc_realloc (p, size);
}

void free (void* p)
{
    if (p != nullptr)
        ++counters().deallocations;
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
void operator delete (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }

#if ! defined(_WIN32)
// Mutex locking and condition waits (wait, timedwait, clockwait) are interposed here and forwarded to the C library.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Function = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    ++counters().locks;
    return real (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    using Function = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
    ++counters().locks;
    return real (mutex);
}

extern "C" int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    using Function = int (*) (pthread_cond_t*, pthread_mutex_t*);
    static const auto real = reinterpret_cast<Function> (dlvsym (RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    ++counters().waits;
    return real (condition, mutex);
}

extern "C" int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    using Function = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static const auto real = reinterpret_cast<Function> (dlvsym (RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    ++counters().waits;
    return real (condition, mutex, until);
}

extern "C" int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* until)
{
    using Function = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "pthread_cond_clockwait"));
    ++counters().waits;
    return real (condition, mutex, clock, until);
}
#endif

namespace merw::test
{
AllocationGuard::AllocationGuard()
    : allocationsAtStart (counters().allocations), deallocationsAtStart (counters().deallocations),
      locksAtStart (counters().locks), waitsAtStart (counters().waits), operatorBytesAtStart (counters().operatorBytes)
{
}

AllocationGuard::~AllocationGuard() = default;

int64_t AllocationGuard::allocations() const { return counters().allocations - allocationsAtStart; }
int64_t AllocationGuard::operatorBytes() const { return counters().operatorBytes - operatorBytesAtStart; }
int64_t AllocationGuard::deallocations() const { return counters().deallocations - deallocationsAtStart; }
int64_t AllocationGuard::locks() const { return counters().locks - locksAtStart; }
int64_t AllocationGuard::waits() const { return counters().waits - waitsAtStart; }
} // namespace merw::test
