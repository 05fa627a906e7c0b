// The Win32 subset the system calls, under the platform's own names.
#pragma once

#include "platform/win32/Types.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Memory.h"
#include "platform/win32/Message.h"
#include "platform/win32/Console.h"
#include "platform/win32/WinUser.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Library.h"
#include "platform/win32/Version.h"
#include "platform/win32/Power.h"
#include "platform/win32/SystemInfo.h"
#include "platform/win32/Profile.h"
#include "platform/win32/Synch.h"
