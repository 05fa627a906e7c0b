// CM_Locate_DevNode_ExA and CM_Reenumerate_DevNode_Ex, served by the host's device tree.
#include <new>

#include "platform/win32/CfgMgr32.h"
#include "platform/win32/Host.h"

namespace {

// The configuration manager returns its error; nothing thrown crosses it.
template <typename Call>
CONFIGRET serveEnumeration(HMACHINE machine, Call&& call)
{
    // The machine is checked before the host, so a non-null machine gives CR_INVALID_MACHINENAME
    // even when there is no current host.
    if (machine != nullptr) {
        return CR_INVALID_MACHINENAME;
    }
    const auto host = platform::win32::currentHost();
    if (!host) {
        return CR_NO_SUCH_DEVNODE; // no device tree
    }
    try {
        return call(*host);
    } catch (const std::bad_alloc&) {
        return CR_OUT_OF_MEMORY;
    } catch (...) {
        return CR_FAILURE;
    }
}

} // namespace

CONFIGRET CM_Locate_DevNode_ExA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags, HMACHINE hMachine)
{
    // Here the pointer is checked before the machine, so a null pointer with a non-null machine
    // gives CR_INVALID_POINTER.
    if (pdnDevInst == nullptr) {
        return CR_INVALID_POINTER;
    }
    return serveEnumeration(
        hMachine, [&](platform::win32::Host& host) { return host.cmLocateDevNode(pdnDevInst, pDeviceID, ulFlags); });
}

CONFIGRET CM_Reenumerate_DevNode_Ex(DEVINST dnDevInst, ULONG ulFlags, HMACHINE hMachine)
{
    return serveEnumeration(hMachine,
                            [&](platform::win32::Host& host) { return host.cmReenumerateDevNode(dnDevInst, ulFlags); });
}

namespace platform::win32 {

// The DeviceTreeHost's own answers: whatever the arguments, no node is located and none is
// re-enumerated.
CONFIGRET DeviceTreeHost::cmLocateDevNode(PDEVINST, const CHAR*, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET DeviceTreeHost::cmReenumerateDevNode(DEVINST, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

} // namespace platform::win32
