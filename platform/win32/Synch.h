// Waiting.
#pragma once

#include "platform/win32/Types.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;

void Sleep(DWORD milliseconds);
