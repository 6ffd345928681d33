#pragma once

// Packed SSE2 arithmetic exists on every x86-64 target; loops that use it keep
// the same operations in scalar code for other targets, bit for bit.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    #include <emmintrin.h>
    #define MERW_SSE2 1
#else
    #define MERW_SSE2 0
#endif
