// Whether the JSON scanners use SSE2 (x86-64's baseline) or their portable form: SSE2 wherever
// the compiler offers it, unless EVENKEEL_NO_SSE2 is defined, which the tests use to run the
// portable form on x86 too. Both forms give the same answers; only their speed differs.
#pragma once

#if defined(__SSE2__) && !defined(EVENKEEL_NO_SSE2)
#define EVENKEEL_SSE2 1
#include <emmintrin.h>
#else
#define EVENKEEL_SSE2 0
#endif
