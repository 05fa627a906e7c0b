// SetupAPI and CfgMgr32 on the machine's device tree: device information sets by handle,
// their members, interfaces and driver lists. Each operation has the contract of the Win32
// function it serves (last error, or the CONFIGRET it returns).
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sim/core/Handles.h"
#include "platform/sim/services/DeviceTree.h"
#include "platform/win32/CfgMgr32.h"
#include "platform/win32/Host.h"
#include "platform/win32/SetupApi.h"

namespace platform::sim {

// The calls a fault of kind DeviceTree names by its code; its path is the instance
// identifier of the node the call is about (the class GUID in braces for GetClassDevs).
// A fault's error is the last error of a SetupAPI call, the CONFIGRET of a CfgMgr32 one.
enum class DeviceTreeCall : DWORD {
    GetClassDevs = 1,
    EnumDeviceInfo,
    GetDeviceInstanceId,
    EnumDeviceInterfaces,
    GetDeviceInterfaceDetail,
    SetDeviceInstallParams,
    BuildDriverInfoList,
    EnumDriverInfo,
    GetParent,
    GetChild,
    GetSibling,
    GetDeviceId,
    LocateDevNode,
    ReenumerateDevNode,
};

class DeviceTreeCalls {
public:
    using Relation = win32::DeviceTreeHost::Relation;

    // Creates a set of the present (DIGCF_PRESENT) members: with DIGCF_DEVICEINTERFACE
    // the nodes that expose an interface of the class (of any class with
    // DIGCF_ALLCLASSES); otherwise every node with DIGCF_ALLCLASSES and none of a setup
    // class. An enumerator keeps the nodes whose instance identifier begins with it.
    HDEVINFO getClassDevs(const DeviceTree& tree, const GUID* classGuid, PCSTR enumerator, DWORD flags,
                          HandleNumbers& handles);
    BOOL destroy(HDEVINFO set);
    BOOL enumDeviceInfo(const DeviceTree& tree, HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) const;
    BOOL getInstanceId(const DeviceTree& tree, HDEVINFO set, PSP_DEVINFO_DATA data, PSTR id, DWORD size,
                       PDWORD requiredSize) const;
    BOOL enumInterfaces(const DeviceTree& tree, HDEVINFO set, PSP_DEVINFO_DATA data, const GUID* interfaceClass,
                        DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) const;
    BOOL getInterfaceDetail(const DeviceTree& tree, HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize, PDWORD requiredSize,
                            PSP_DEVINFO_DATA data) const;
    BOOL setInstallParams(const DeviceTree& tree, HDEVINFO set, PSP_DEVINFO_DATA data, PSP_DEVINSTALL_PARAMS_A params);
    // The compatible-driver list of a member holds its installed driver (the machine
    // models no driver store).
    BOOL buildDriverList(const DeviceTree& tree, HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType);
    BOOL enumDriverInfo(const DeviceTree& tree, HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType, DWORD index,
                        PSP_DRVINFO_DATA_A info) const;
    BOOL destroyDriverList(const DeviceTree& tree, HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType);

    static CONFIGRET relative(const DeviceTree& tree, PDEVINST result, DEVINST node, Relation relation, ULONG flags);
    static CONFIGRET deviceId(const DeviceTree& tree, DEVINST node, PSTR buffer, ULONG length, ULONG flags);

    // The instance identifier a call on a set names (for faults): the member that data
    // names, or the member at index; empty when there is none.
    std::string memberId(const DeviceTree& tree, HDEVINFO set, PSP_DEVINFO_DATA data, DWORD index = 0) const;

private:
    struct Member {
        std::string instanceId; // nodes are found again by identifier at each call
        bool installedDriverOnly = false;
        bool driverListBuilt = false;
    };
    struct InfoSet {
        std::vector<Member> members;
        // Lower-case instance identifier: the place of the first member of that identifier.
        std::unordered_map<std::string, std::size_t> memberIndex;
        std::optional<GUID> interfaceClass; // DIGCF_DEVICEINTERFACE of one class
        bool interfaces = false;            // DIGCF_DEVICEINTERFACE
    };

    // Null with the last error set when the handle is not a set.
    InfoSet* setOf(HDEVINFO set);
    const InfoSet* setOf(HDEVINFO set) const;
    // The member that data names (cbSize checked); null with the last error set.
    Member* memberOf(const DeviceTree& tree, InfoSet& set, PSP_DEVINFO_DATA data) const;
    const Member* memberOf(const DeviceTree& tree, const InfoSet& set, PSP_DEVINFO_DATA data) const;
    // The interfaces of the set (of one member, or of all) that the class selects.
    std::vector<std::pair<std::size_t, std::size_t>>
    interfacesOf(const DeviceTree& tree, const InfoSet& set, const Member* member, const GUID* interfaceClass) const;

    std::map<ULONG_PTR, InfoSet> sets_;
};

} // namespace platform::sim
