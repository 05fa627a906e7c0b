// SetupAPI and CfgMgr32 served from the machine's device tree, with the faults tests inject
// into them (Request::Kind::DeviceTree, the call by its DeviceTreeCall code, the node by its
// instance identifier).
#include "platform/sim/Machine.h"

namespace platform::sim {

// The tree first derives its registry entries into the machine's registry and only then replaces
// the old tree. Both steps run under one lock, so a caller holding mutex_ sees the registry and
// the tree change together.
void Machine::setDeviceTree(DeviceTree tree)
{
    std::lock_guard lock(mutex_);
    tree.deriveRegistry(content_.registry);
    content_.deviceTree = std::move(tree);
}

// Takes at most one matching fault for this call and node. It returns the error to report, or
// nothing when the call should be served. A fault's powerLoss latches poweredOff_. From then on
// every device-tree call returns ERROR_DEVICE_NOT_CONNECTED, whether or not it matched a fault.
// take still runs while the machine is off, so matching faults keep being used up. A fault with
// error 0 and no power loss is used up here without effect.
std::optional<DWORD> Machine::deviceTreeFault(DeviceTreeCall which, const std::string& path)
{
    const auto fault = faults_.take(Request::Kind::DeviceTree, path, static_cast<DWORD>(which));
    poweredOff_ = poweredOff_ || (fault && fault->powerLoss);
    if (poweredOff_) {
        return static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
    }
    if (fault && fault->error != 0) {
        return fault->error;
    }
    return std::nullopt;
}

// This is the shared path of the SetupAPI calls. A refused Call gives ERROR_GEN_FAILURE. A fault
// sets its error as the last error and returns the caller's failure value. Otherwise the operation
// runs. The path is a callable, so the node's instance identifier is looked up only after the Call
// is accepted.
template <typename Result, typename Path, typename Operation>
Result Machine::setupCall(DeviceTreeCall which, Path&& path, Result failure, Operation&& operation)
{
    Call call(*this);
    if (!call.ok()) {
        SetLastError(ERROR_GEN_FAILURE);
        return failure;
    }
    if (const auto error = deviceTreeFault(which, path())) {
        SetLastError(*error);
        return failure;
    }
    return operation();
}

// Faults for this call are matched against the class GUID in braces, such as
// {01234567-89AB-CDEF-0123-456789ABCDEF}. With no class GUID the path is empty, so only faults
// that name no path can match.
HDEVINFO Machine::setupDiGetClassDevs(const GUID* classGuid, PCSTR enumerator, DWORD flags)
{
    // Appended to the brace, not the brace prepended to a temporary: GCC 12 takes that for an
    // overlapping copy.
    return setupCall(
        DeviceTreeCall::GetClassDevs,
        [&] {
            return classGuid == nullptr ? std::string() : std::string("{").append(formatGuid(*classGuid)).append("}");
        },
        INVALID_HANDLE_VALUE,
        [&] {
            // The new set's handle comes from handleNumbers_, the one counter that device handles
            // and registry keys also draw from.
            return deviceTreeCalls_.getClassDevs(content_.deviceTree, classGuid, enumerator, flags, handleNumbers_);
        });
}

// Destroying a set is never faulted. It needs no Call, only the lock.
BOOL Machine::setupDiDestroyDeviceInfoList(HDEVINFO set)
{
    std::lock_guard lock(mutex_);
    return deviceTreeCalls_.destroy(set);
}

BOOL Machine::setupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data)
{
    // The fault path is the instance identifier of the member at index, so a test can fail the
    // enumeration at one chosen device.
    return setupCall(
        DeviceTreeCall::EnumDeviceInfo,
        [&] { return deviceTreeCalls_.memberId(content_.deviceTree, set, nullptr, index); }, FALSE,
        [&] { return deviceTreeCalls_.enumDeviceInfo(content_.deviceTree, set, index, data); });
}

BOOL Machine::setupDiGetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA data, PSTR id, DWORD size, PDWORD requiredSize)
{
    return setupCall(
        DeviceTreeCall::GetDeviceInstanceId, [&] { return deviceTreeCalls_.memberId(content_.deviceTree, set, data); },
        FALSE, [&] { return deviceTreeCalls_.getInstanceId(content_.deviceTree, set, data, id, size, requiredSize); });
}

BOOL Machine::setupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA data, const GUID* interfaceClass, DWORD index,
                                          PSP_DEVICE_INTERFACE_DATA interfaceData)
{
    return setupCall(
        DeviceTreeCall::EnumDeviceInterfaces, [&] { return deviceTreeCalls_.memberId(content_.deviceTree, set, data); },
        FALSE,
        [&] {
            return deviceTreeCalls_.enumInterfaces(content_.deviceTree, set, data, interfaceClass, index,
                                                   interfaceData);
        });
}

BOOL Machine::setupDiGetDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                              PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                              PDWORD requiredSize, PSP_DEVINFO_DATA data)
{
    return setupCall(
        DeviceTreeCall::GetDeviceInterfaceDetail,
        [&] {
            if (interfaceData == nullptr) {
                return std::string();
            }
            // The upper 32 bits of Reserved hold a one-based node number. For example, 3 << 32
            // names nodes[2]. A value of 0, or a number past the last node, gives an empty path,
            // which only no-path faults match.
            const std::size_t node = static_cast<std::size_t>(interfaceData->Reserved >> 32);
            const auto& nodes = content_.deviceTree.nodes();
            return node == 0 || node > nodes.size() ? std::string() : nodes[node - 1].instanceId;
        },
        FALSE,
        [&] {
            return deviceTreeCalls_.getInterfaceDetail(content_.deviceTree, set, interfaceData, detail, detailSize,
                                                       requiredSize, data);
        });
}

BOOL Machine::setupDiSetDeviceInstallParams(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_DEVINSTALL_PARAMS_A params)
{
    return setupCall(
        DeviceTreeCall::SetDeviceInstallParams,
        [&] { return deviceTreeCalls_.memberId(content_.deviceTree, set, data); }, FALSE,
        [&] { return deviceTreeCalls_.setInstallParams(content_.deviceTree, set, data, params); });
}

BOOL Machine::setupDiBuildDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType)
{
    return setupCall(
        DeviceTreeCall::BuildDriverInfoList, [&] { return deviceTreeCalls_.memberId(content_.deviceTree, set, data); },
        FALSE, [&] { return deviceTreeCalls_.buildDriverList(content_.deviceTree, set, data, driverType); });
}

BOOL Machine::setupDiEnumDriverInfo(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType, DWORD index,
                                    PSP_DRVINFO_DATA_A driverInfo)
{
    return setupCall(
        DeviceTreeCall::EnumDriverInfo, [&] { return deviceTreeCalls_.memberId(content_.deviceTree, set, data); },
        FALSE,
        [&] { return deviceTreeCalls_.enumDriverInfo(content_.deviceTree, set, data, driverType, index, driverInfo); });
}

// Like destroying a set, freeing a driver list is never faulted.
BOOL Machine::setupDiDestroyDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType)
{
    std::lock_guard lock(mutex_);
    return deviceTreeCalls_.destroyDriverList(content_.deviceTree, set, data, driverType);
}

// CfgMgr32 calls report through their CONFIGRET, not the last error, so they do not use setupCall.
// A refused Call gives CR_FAILURE. A fault's error is returned as the CONFIGRET itself.
CONFIGRET Machine::cmGetRelative(PDEVINST result, DEVINST node, Relation relation, ULONG flags)
{
    Call call(*this);
    if (!call.ok()) {
        return CR_FAILURE;
    }
    const auto& nodes = content_.deviceTree.nodes();
    // A DEVINST is a one-based index into the tree's nodes. Node 0, or one past the end, gives an
    // empty path.
    const std::string path = node == 0 || node > nodes.size() ? std::string() : nodes[node - 1].instanceId;
    // Any relation other than Parent or Child is treated as a sibling.
    const DeviceTreeCall which = relation == Relation::Parent  ? DeviceTreeCall::GetParent
                                 : relation == Relation::Child ? DeviceTreeCall::GetChild
                                                               : DeviceTreeCall::GetSibling;
    if (const auto error = deviceTreeFault(which, path)) {
        // On a fault, *result is cleared so the caller is never left holding a node it did not
        // get.
        if (result != nullptr) {
            *result = 0;
        }
        return *error;
    }
    return DeviceTreeCalls::relative(content_.deviceTree, result, node, relation, flags);
}

CONFIGRET Machine::cmGetDeviceId(DEVINST node, PSTR buffer, ULONG bufferLength, ULONG flags)
{
    Call call(*this);
    if (!call.ok()) {
        return CR_FAILURE;
    }
    const auto& nodes = content_.deviceTree.nodes();
    // Node numbers map to instance identifiers the same way as in cmGetRelative.
    const std::string path = node == 0 || node > nodes.size() ? std::string() : nodes[node - 1].instanceId;
    if (const auto error = deviceTreeFault(DeviceTreeCall::GetDeviceId, path)) {
        return *error;
    }
    return DeviceTreeCalls::deviceId(content_.deviceTree, node, buffer, bufferLength, flags);
}

} // namespace platform::sim
