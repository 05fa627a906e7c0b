// The real Windows headers (as MinGW-w64 ships them) that platform/win32 stands for: in
// the Windows header check every header of platform/win32 is replaced by this one.
#pragma once

// A Windows build of the product keeps the standard library's min and max usable.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <diskguid.h>
#include <ntdddisk.h>
#include <ntddscsi.h>
#include <ntddstor.h>
#include <nvme.h>
#include <setupapi.h>
#include <winioctl.h>

#include "tools/windows-check/MingwGaps.h"
