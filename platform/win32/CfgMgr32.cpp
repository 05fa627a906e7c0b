/*
 * Exports the CfgMgr32 functions as thin calls into the current host, each passing through
 * serveConfig. serveConfig answers CR_NO_SUCH_DEVNODE when there is no host and turns any
 * exception into an error code. The three relative lookups differ only in the Relation they pass
 * on. The _Ex calls refuse any machine handle other than null before the host is consulted.
 */
#include "platform/win32/CfgMgr32.h"

#include <new>

#include "platform/win32/Host.h"

namespace {

// The configuration manager returns its error; nothing thrown crosses it.
template <typename Call>
CONFIGRET serveConfig(Call&& call)
{
    const auto host = platform::win32::currentHost();
    if (!host) {
        return CR_NO_SUCH_DEVNODE; // no device tree
    }
    // Exceptions stop here so none escapes a C-style export: out of memory becomes
    // CR_OUT_OF_MEMORY, anything else CR_FAILURE.
    try {
        return call(*host);
    } catch (const std::bad_alloc&) {
        return CR_OUT_OF_MEMORY;
    } catch (...) {
        return CR_FAILURE;
    }
}

CONFIGRET relative(PDEVINST result, DEVINST node, platform::win32::DeviceTreeHost::Relation relation, ULONG flags)
{
    return serveConfig([&](platform::win32::Host& host) { return host.cmGetRelative(result, node, relation, flags); });
}

} // namespace

CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
    return relative(pdnDevInst, dnDevInst, platform::win32::DeviceTreeHost::Relation::Parent, ulFlags);
}

CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
    return relative(pdnDevInst, dnDevInst, platform::win32::DeviceTreeHost::Relation::Child, ulFlags);
}

CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags)
{
    return relative(pdnDevInst, dnDevInst, platform::win32::DeviceTreeHost::Relation::Sibling, ulFlags);
}

CONFIGRET CM_Get_Device_ID_ExA(DEVINST dnDevInst, PSTR buffer, ULONG bufferLen, ULONG ulFlags, HMACHINE hMachine)
{
    if (hMachine != nullptr) {
        return CR_INVALID_MACHINENAME; // only the local machine is modelled
    }
    return serveConfig(
        [&](platform::win32::Host& host) { return host.cmGetDeviceId(dnDevInst, buffer, bufferLen, ulFlags); });
}

CONFIGRET CM_Locate_DevNode_ExA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags, HMACHINE hMachine)
{
    if (hMachine != nullptr) {
        return CR_INVALID_MACHINENAME;
    }
    // The pointer is checked after the machine, so when both are wrong the machine error is
    // returned.
    if (pdnDevInst == nullptr) {
        return CR_INVALID_POINTER;
    }
    return serveConfig(
        [&](platform::win32::Host& host) { return host.cmLocateDevNode(pdnDevInst, pDeviceID, ulFlags); });
}

CONFIGRET CM_Reenumerate_DevNode_Ex(DEVINST dnDevInst, ULONG ulFlags, HMACHINE hMachine)
{
    if (hMachine != nullptr) {
        return CR_INVALID_MACHINENAME;
    }
    return serveConfig([&](platform::win32::Host& host) { return host.cmReenumerateDevNode(dnDevInst, ulFlags); });
}
