// The performance counter.
#pragma once

#include "platform/win32/Types.h"

// Counts since an arbitrary start, at the frequency QueryPerformanceFrequency reports;
// both always succeed.
BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
