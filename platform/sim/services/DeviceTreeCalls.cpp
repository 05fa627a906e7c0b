/*
 * Implements the SetupAPI and CfgMgr32 calls over a DeviceTree that the caller passes to each
 * call. getClassDevs records which nodes a handle's info set holds, by instance identifier, in
 * sets_. Later calls find a member from the DevInst (node index + 1) in SP_DEVINFO_DATA. They find
 * an interface from a token that enumInterfaces leaves in SP_DEVICE_INTERFACE_DATA.Reserved and
 * getInterfaceDetail decodes. Driver-list calls keep per-member flags: buildDriverList enables the
 * one compatible entry that enumDriverInfo returns, and destroyDriverList clears it. The
 * configuration manager calls use no sets. They accept only nodes that are present together with
 * every node above them.
 */
#include "platform/sim/services/DeviceTreeCalls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/Errors.h"

namespace platform::sim {

namespace {

BOOL failWith(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The interface data's Reserved field: the node (plus one, so zeroed data names nothing)
// and the interface's place among the node's interfaces.
ULONG_PTR interfaceToken(std::size_t node, std::size_t interface)
{
    // For example, node 3 and interface 1 give (4 << 32) | 1. getInterfaceDetail splits the token
    // at bit 32 and subtracts the one again.
    return static_cast<ULONG_PTR>(node + 1) << 32 | static_cast<ULONG_PTR>(interface);
}

// A node the configuration manager can reach: present, and every node above it present.
bool reachable(const DeviceTree& tree, std::size_t index)
{
    // The walk includes the node itself and ends at the root, whose parent is empty.
    for (std::optional<std::size_t> node = index; node; node = tree.nodes()[*node].parent) {
        if (!tree.nodes()[*node].present) {
            return false;
        }
    }
    return true;
}

CONFIGRET nodeOf(const DeviceTree& tree, DEVINST node, std::size_t& index)
{
    // DEVINST 0, or one past the last node, is malformed and gives CR_INVALID_DEVNODE. A known
    // node that is unreachable gives CR_NO_SUCH_DEVNODE instead.
    if (node == 0 || node > tree.nodes().size()) {
        return CR_INVALID_DEVNODE;
    }
    index = node - 1;
    return reachable(tree, index) ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
}

void copyText(CHAR* field, std::size_t size, const std::string& text)
{
    // The field is zeroed first and at most size - 1 bytes are copied, so the result always ends
    // in a zero. size must be at least 1.
    std::memset(field, 0, size);
    std::copy_n(text.data(), std::min(text.size(), size - 1), field);
}

} // namespace

HDEVINFO DeviceTreeCalls::getClassDevs(const DeviceTree& tree, const GUID* classGuid, PCSTR enumerator, DWORD flags,
                                       HandleNumbers& handles)
{
    constexpr DWORD known = DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
    if ((flags & ~known) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    // A null class is accepted only with DIGCF_ALLCLASSES.
    if (classGuid == nullptr && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    InfoSet set;
    set.interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
    // With DIGCF_ALLCLASSES, interfaceClass stays empty and any interface qualifies.
    if (set.interfaces && !allClasses) {
        set.interfaceClass = *classGuid;
    }
    // Starts at 1 because the root never belongs to a set.
    for (std::size_t i = 1; i < tree.nodes().size(); ++i) {
        const DeviceNode& node = tree.nodes()[i];
        if ((flags & DIGCF_PRESENT) != 0 && !reachable(tree, i)) {
            continue;
        }
        // The enumerator is matched as a case-insensitive prefix of the instance identifier, so
        // "usb" also matches "USBSTOR\…".
        if (enumerator != nullptr && !startsWithIgnoreCase(node.instanceId, enumerator)) {
            continue;
        }
        // Without DIGCF_DEVICEINTERFACE, a node is a member only under DIGCF_ALLCLASSES. A device
        // setup class GUID on its own selects no node, and the set is empty.
        bool member = allClasses && !set.interfaces;
        if (set.interfaces) {
            member = std::any_of(node.interfaces.begin(), node.interfaces.end(), [&](const DeviceInterface& entry) {
                return !set.interfaceClass || entry.classGuid == *set.interfaceClass;
            });
        }
        if (member) {
            // memberIndex maps the lower-case identifier to the member's position, so the lookups
            // in memberOf and getInterfaceDetail ignore case.
            set.memberIndex.emplace(toLowerAscii(node.instanceId), set.members.size());
            set.members.push_back(Member{node.instanceId});
        }
    }
    const HANDLE handle = handles.next();
    // The set is a snapshot of identifiers taken now. Later calls look each identifier up in the
    // tree again.
    sets_[reinterpret_cast<ULONG_PTR>(handle)] = std::move(set);
    return handle;
}

BOOL DeviceTreeCalls::destroy(HDEVINFO set)
{
    // An unknown or already destroyed handle fails with ERROR_INVALID_HANDLE.
    return sets_.erase(reinterpret_cast<ULONG_PTR>(set)) == 0 ? failWith(ERROR_INVALID_HANDLE) : TRUE;
}

DeviceTreeCalls::InfoSet* DeviceTreeCalls::setOf(HDEVINFO set)
{
    const auto found = sets_.find(reinterpret_cast<ULONG_PTR>(set));
    if (found == sets_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &found->second;
}

const DeviceTreeCalls::InfoSet* DeviceTreeCalls::setOf(HDEVINFO set) const
{
    // Delegates to the non-const overload, which only looks the set up and changes nothing.
    return const_cast<DeviceTreeCalls*>(this)->setOf(set);
}

DeviceTreeCalls::Member* DeviceTreeCalls::memberOf(const DeviceTree& tree, InfoSet& set, PSP_DEVINFO_DATA data) const
{
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // The member whose identifier finds the node that DevInst names.
    if (data->DevInst != 0 && data->DevInst <= tree.nodes().size()) {
        const std::size_t node = data->DevInst - 1;
        const std::string& id = tree.nodes()[node].instanceId;
        const auto member = set.memberIndex.find(toLowerAscii(id));
        if (member != set.memberIndex.end() && tree.find(id) == node) {
            return &set.members[member->second];
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

const DeviceTreeCalls::Member* DeviceTreeCalls::memberOf(const DeviceTree& tree, const InfoSet& set,
                                                         PSP_DEVINFO_DATA data) const
{
    return memberOf(tree, const_cast<InfoSet&>(set), data);
}

std::string DeviceTreeCalls::memberId(const DeviceTree& tree, HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD index) const
{
    // Sets no error. A bad handle or DevInst gives "". Without a well-formed data structure, index
    // selects the member.
    const auto found = sets_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (found == sets_.end()) {
        return {};
    }
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return index < found->second.members.size() ? found->second.members[index].instanceId : std::string();
    }
    if (data->DevInst == 0 || data->DevInst > tree.nodes().size()) {
        return {};
    }
    return tree.nodes()[data->DevInst - 1].instanceId;
}

BOOL DeviceTreeCalls::enumDeviceInfo(const DeviceTree& tree, HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) const
{
    const InfoSet* set = setOf(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (data == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    if (index >= set->members.size()) {
        return failWith(ERROR_NO_MORE_ITEMS);
    }
    // A member whose identifier the tree no longer holds fails rather than reporting a stale
    // DevInst.
    const auto node = tree.find(set->members[index].instanceId);
    if (!node) {
        return failWith(ERROR_NO_SUCH_DEVINST);
    }
    data->ClassGuid = GUID{};
    data->DevInst = DeviceTree::devInst(*node);
    data->Reserved = 0;
    return TRUE;
}

BOOL DeviceTreeCalls::getInstanceId(const DeviceTree& tree, HDEVINFO handle, PSP_DEVINFO_DATA data, PSTR id, DWORD size,
                                    PDWORD requiredSize) const
{
    const InfoSet* set = setOf(handle);
    const Member* member = set == nullptr ? nullptr : memberOf(tree, *set, data);
    if (member == nullptr) {
        return FALSE;
    }
    // Null with size 0 is the size query: it reports needed and fails with
    // ERROR_INSUFFICIENT_BUFFER. For "ROOT\DISK\0", needed is 12 (11 characters and the zero).
    if (id == nullptr && size != 0) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    const auto needed = static_cast<DWORD>(member->instanceId.size() + 1);
    if (requiredSize != nullptr) {
        *requiredSize = needed;
    }
    if (size < needed) {
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(id, member->instanceId.c_str(), needed);
    return TRUE;
}

std::vector<std::pair<std::size_t, std::size_t>> DeviceTreeCalls::interfacesOf(const DeviceTree& tree,
                                                                               const InfoSet& set, const Member* member,
                                                                               const GUID* interfaceClass) const
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // Collects (node, interface position) pairs in member order, then interface order.
    // enumInterfaces' index counts through this list.
    const auto add = [&](const Member& candidate) {
        const auto node = tree.find(candidate.instanceId);
        if (!node) {
            return;
        }
        const auto& interfaces = tree.nodes()[*node].interfaces;
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            if (interfaces[i].classGuid == *interfaceClass) {
                found.emplace_back(*node, i);
            }
        }
    };
    // A given member limits the search to its node. Without one, every member of the set is
    // searched.
    if (member != nullptr) {
        add(*member);
    } else {
        std::for_each(set.members.begin(), set.members.end(), add);
    }
    return found;
}

BOOL DeviceTreeCalls::enumInterfaces(const DeviceTree& tree, HDEVINFO handle, PSP_DEVINFO_DATA data,
                                     const GUID* interfaceClass, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA interfaceData) const
{
    const InfoSet* set = setOf(handle);
    if (set == nullptr) {
        return FALSE;
    }
    const Member* member = nullptr;
    // The member is looked up only when data is given, and a data structure that matches no member
    // fails with memberOf's error.
    if (data != nullptr && (member = memberOf(tree, *set, data)) == nullptr) {
        return FALSE;
    }
    if (interfaceClass == nullptr || interfaceData == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    const auto found = interfacesOf(tree, *set, member, interfaceClass);
    if (index >= found.size()) {
        return failWith(ERROR_NO_MORE_ITEMS);
    }
    const auto [node, interface] = found[index];
    interfaceData->InterfaceClassGuid = *interfaceClass;
    // Every interface is reported as active, and the token lets getInterfaceDetail find the path
    // again.
    interfaceData->Flags = SPINT_ACTIVE;
    interfaceData->Reserved = interfaceToken(node, interface);
    return TRUE;
}

BOOL DeviceTreeCalls::getInterfaceDetail(const DeviceTree& tree, HDEVINFO handle,
                                         PSP_DEVICE_INTERFACE_DATA interfaceData,
                                         PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                         PDWORD requiredSize, PSP_DEVINFO_DATA data) const
{
    const InfoSet* set = setOf(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    const std::size_t node = static_cast<std::size_t>(interfaceData->Reserved >> 32);
    const std::size_t interface = static_cast<std::size_t>(interfaceData->Reserved & 0xFFFFFFFF);
    // Catches zeroed or forged Reserved values: a node part of 0 or beyond the tree, or an
    // interface position past the node's list, is rejected.
    if (node == 0 || node > tree.nodes().size() || interface >= tree.nodes()[node - 1].interfaces.size()) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    const DeviceNode& owner = tree.nodes()[node - 1];
    // The owner must belong to this set, so a token taken from another set's enumeration is
    // rejected.
    if (set->memberIndex.count(toLowerAscii(owner.instanceId)) == 0) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (detail == nullptr && detailSize != 0) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    if (detail != nullptr && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    const std::string& path = owner.interfaces[interface].path;
    // The path is stored after the fixed header. A 40-character path needs offsetof(DevicePath) +
    // 41 bytes.
    const auto needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (requiredSize != nullptr) {
        *requiredSize = needed;
    }
    // A null detail with size 0 is the size query, so it fails with ERROR_INSUFFICIENT_BUFFER
    // after reporting needed.
    if (detail == nullptr || detailSize < needed) {
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    if (data != nullptr) {
        if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return failWith(ERROR_INVALID_USER_BUFFER);
        }
        data->ClassGuid = GUID{};
        // data receives the interface owner's DevInst, whether or not that matches the DevInst it
        // held before the call.
        data->DevInst = DeviceTree::devInst(node - 1);
        data->Reserved = 0;
    }
    return TRUE;
}

BOOL DeviceTreeCalls::setInstallParams(const DeviceTree& tree, HDEVINFO handle, PSP_DEVINFO_DATA data,
                                       PSP_DEVINSTALL_PARAMS_A params)
{
    InfoSet* set = setOf(handle);
    if (set == nullptr) {
        return FALSE;
    }
    Member* member = data == nullptr ? nullptr : memberOf(tree, *set, data);
    if (data != nullptr && member == nullptr) {
        return FALSE;
    }
    if (params == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    // Only DI_FLAGSEX_INSTALLEDDRIVER is recorded, and only for a given member. A call without
    // data succeeds and stores nothing.
    if (member != nullptr) {
        member->installedDriverOnly = (params->FlagsEx & DI_FLAGSEX_INSTALLEDDRIVER) != 0;
    }
    return TRUE;
}

BOOL DeviceTreeCalls::buildDriverList(const DeviceTree& tree, HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD driverType)
{
    InfoSet* set = setOf(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (driverType != SPDIT_CLASSDRIVER && driverType != SPDIT_COMPATDRIVER) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (driverType == SPDIT_COMPATDRIVER && data == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (data != nullptr) {
        Member* member = memberOf(tree, *set, data);
        if (member == nullptr) {
            return FALSE;
        }
        // A class driver list records nothing. Building one for a member clears an earlier
        // compatible list, so enumDriverInfo then returns no entry.
        member->driverListBuilt = driverType == SPDIT_COMPATDRIVER;
    }
    return TRUE;
}

BOOL DeviceTreeCalls::enumDriverInfo(const DeviceTree& tree, HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD driverType,
                                     DWORD index, PSP_DRVINFO_DATA_A info) const
{
    const InfoSet* set = setOf(handle);
    if (set == nullptr) {
        return FALSE;
    }
    const Member* member = data == nullptr ? nullptr : memberOf(tree, *set, data);
    if (data != nullptr && member == nullptr) {
        return FALSE;
    }
    if (info == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    // Both the V1 and the V2 layouts are accepted. The V1 layout lacks the date and version, which
    // is why they are written only for V2 below.
    if (info->cbSize != sizeof(SP_DRVINFO_DATA_V2_A) && info->cbSize != sizeof(SP_DRVINFO_DATA_V1_A)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    // The list holds at most one entry: the installed driver at index 0, returned only after
    // buildDriverList built a compatible list for this member.
    if (driverType != SPDIT_COMPATDRIVER || member == nullptr || !member->driverListBuilt || index != 0) {
        return failWith(ERROR_NO_MORE_ITEMS);
    }
    const auto node = tree.find(member->instanceId);
    if (!node || !tree.nodes()[*node].driver) {
        return failWith(ERROR_NO_MORE_ITEMS);
    }
    const InstalledDriver& driver = *tree.nodes()[*node].driver;
    info->DriverType = SPDIT_COMPATDRIVER;
    info->Reserved = 0;
    copyText(info->Description, sizeof(info->Description), driver.description);
    copyText(info->MfgName, sizeof(info->MfgName), driver.manufacturer);
    copyText(info->ProviderName, sizeof(info->ProviderName), driver.provider);
    if (info->cbSize == sizeof(SP_DRVINFO_DATA_V2_A)) {
        info->DriverDate = FILETIME{0, 0};
        info->DriverVersion = driver.version;
    }
    return TRUE;
}

BOOL DeviceTreeCalls::destroyDriverList(const DeviceTree& tree, HDEVINFO handle, PSP_DEVINFO_DATA data,
                                        DWORD driverType)
{
    InfoSet* set = setOf(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (data != nullptr) {
        Member* member = memberOf(tree, *set, data);
        if (member == nullptr) {
            return FALSE;
        }
        // Only a compatible list has state to clear. Other types, and calls without data, succeed
        // without effect.
        if (driverType == SPDIT_COMPATDRIVER) {
            member->driverListBuilt = false;
        }
    }
    return TRUE;
}

CONFIGRET DeviceTreeCalls::relative(const DeviceTree& tree, PDEVINST result, DEVINST node, Relation relation,
                                    ULONG flags)
{
    if (result == nullptr) {
        return CR_INVALID_POINTER;
    }
    *result = 0;
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    std::size_t index = 0;
    if (const CONFIGRET status = nodeOf(tree, node, index); status != CR_SUCCESS) {
        return status;
    }
    const auto& nodes = tree.nodes();
    std::optional<std::size_t> found;
    switch (relation) {
    case Relation::Parent:
        // The parent is returned even if it is absent. A node directly under the root gets the
        // root's DEVINST, 1, and asking for the root's parent fails with CR_NO_SUCH_DEVNODE.
        found = nodes[index].parent;
        break;
    case Relation::Child:
        // The first present child is returned, so absent children are skipped.
        for (const std::size_t child : nodes[index].children) {
            if (nodes[child].present) {
                found = child;
                break;
            }
        }
        break;
    case Relation::Sibling:
        if (const auto parent = nodes[index].parent) {
            const auto& siblings = nodes[*parent].children;
            auto next = std::find(siblings.begin(), siblings.end(), index);
            // Starts after this node's own position and returns the next present sibling. The last
            // sibling, or the root, which has no parent, yields CR_NO_SUCH_DEVNODE.
            while (next != siblings.end() && ++next != siblings.end()) {
                if (nodes[*next].present) {
                    found = *next;
                    break;
                }
            }
        }
        break;
    }
    if (!found) {
        return CR_NO_SUCH_DEVNODE;
    }
    *result = DeviceTree::devInst(*found);
    return CR_SUCCESS;
}

CONFIGRET DeviceTreeCalls::deviceId(const DeviceTree& tree, DEVINST node, PSTR buffer, ULONG length, ULONG flags)
{
    if (buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    std::size_t index = 0;
    if (const CONFIGRET status = nodeOf(tree, node, index); status != CR_SUCCESS) {
        return status;
    }
    const std::string& id = tree.nodes()[index].instanceId;
    // At most length bytes are copied. With an 11-character identifier, length 5 copies 5 bytes
    // and returns CR_BUFFER_SMALL.
    const std::size_t copied = std::min<std::size_t>(id.size(), length);
    std::memcpy(buffer, id.data(), copied);
    if (id.size() > length) {
        return CR_BUFFER_SMALL;
    }
    // A zero is written only when there is room. Length 11 copies all 11 characters without a zero
    // and still succeeds.
    if (id.size() < length) {
        buffer[id.size()] = '\0';
    }
    return CR_SUCCESS;
}

} // namespace platform::sim
