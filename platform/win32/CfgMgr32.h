// The configuration manager (CfgMgr32): the device tree by device instance handle.
#pragma once

#include "platform/win32/Types.h"

using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using DEVNODE = DWORD;
using CONFIGRET = DWORD;
using HMACHINE = HANDLE;
using DEVINSTID_A = CHAR*;

constexpr CONFIGRET CR_SUCCESS = 0x00000000;
constexpr CONFIGRET CR_OUT_OF_MEMORY = 0x00000002;
constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
constexpr CONFIGRET CR_INVALID_FLAG = 0x00000004;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
constexpr CONFIGRET CR_INVALID_DEVINST = CR_INVALID_DEVNODE;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;
constexpr CONFIGRET CR_NO_SUCH_DEVINST = CR_NO_SUCH_DEVNODE;
constexpr CONFIGRET CR_FAILURE = 0x00000013;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x0000001A;
constexpr CONFIGRET CR_REGISTRY_ERROR = 0x0000001D;
constexpr CONFIGRET CR_INVALID_MACHINENAME = 0x0000002F;
constexpr CONFIGRET CR_ACCESS_DENIED = 0x00000033;

constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x00000000;
constexpr ULONG CM_REENUMERATE_NORMAL = 0x00000000;

// The node of a device instance identifier; a null or empty identifier names the root of
// the tree. A null machine is the local one, the only one modelled.
CONFIGRET CM_Locate_DevNode_ExA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags, HMACHINE hMachine);
// Has the drivers below a node enumerate their devices again, so the system reads their
// state afresh.
CONFIGRET CM_Reenumerate_DevNode_Ex(DEVINST dnDevInst, ULONG ulFlags, HMACHINE hMachine);

constexpr ULONG MAX_DEVICE_ID_LEN = 200;

// The parent, first child or next sibling of a node; CR_NO_SUCH_DEVNODE when there is none.
CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
// The device instance identifier; an identifier of exactly bufferLen characters is written
// without its zero (CR_SUCCESS), a longer one gives CR_BUFFER_SMALL. A null machine is the
// local one.
CONFIGRET CM_Get_Device_ID_ExA(DEVINST dnDevInst, PSTR buffer, ULONG bufferLen, ULONG ulFlags, HMACHINE hMachine);
