// Power requests.
#pragma once

#include "platform/win32/Types.h"

using EXECUTION_STATE = DWORD;

constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_USER_PRESENT = 0x00000004;
constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// Returns the previous state of the calling thread, or 0 on failure.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
