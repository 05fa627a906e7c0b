// The NVMe drive model's namespace management: Namespace Management (create, delete) and
// Namespace Attachment (attach, detach) with the controller's capacity accounting and the
// refusals the NVMe standard gives each.
//
// The controller holds TNVMCAP bytes; a namespace takes NSZE blocks of its LBA format and
// must be fully provisioned (NCAP = NSZE, no thin provisioning). A create takes the lowest
// free identifier up to NN and leaves the namespace detached. On a dual-port drive the
// subsystem holds two controllers, this one and the one whose identifier follows it, and a
// namespace may be shared (NMIC bit 0); a private namespace is attached to one controller.
#include <algorithm>

#include "platform/sim/devices/NvmeDrive.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

using namespace nvme_status;

constexpr DWORD broadcastNamespace = 0xFFFFFFFF;
// The head of the Identify Namespace structure a create sends: up to NMIC.
constexpr std::size_t createBytes = 31;
constexpr std::size_t mostControllers = 2047;

std::uint64_t readLe(std::span<const BYTE> data, std::size_t offset, std::size_t size)
{
    return wire::loadLittleEndian(data.data() + offset, size);
}

} // namespace

std::vector<WORD> NvmeDrive::subsystemControllers() const
{
    std::vector<WORD> ids{controllerId};
    if (dualPort) {
        ids.push_back(static_cast<WORD>(controllerId + 1));
    }
    return ids;
}

NvmeResult NvmeDrive::manageNamespace(const NvmeCommand& command, DeviceEffects& effects)
{
    const DWORD select = wire::nvme::namespace_select::select.get(command.entry.cdw10);
    const DWORD nsid = command.entry.namespaceId;
    if (select == 1) { // delete: an attached namespace is detached from every controller first
        if (nsid == 0) {
            return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
        }
        const auto removed = std::erase_if(
            namespaces, [nsid](const Namespace& ns) { return nsid == broadcastNamespace || ns.id == nsid; });
        if (removed == 0 && nsid != broadcastNamespace) {
            return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
        }
        effects.changed();
        return NvmeResult::completed();
    }
    if (select != 0) {
        return NvmeResult::refused(genericType, invalidField);
    }
    const std::span<const BYTE> data = command.dataOut;
    if (data.size() < createBytes) {
        return NvmeResult::refused(genericType, invalidField);
    }
    const std::uint64_t size = readLe(data, 0, 8);
    const std::uint64_t capacityBlocks = readLe(data, 8, 8);
    const BYTE flbas = data[26];
    const BYTE dps = data[29];
    const BYTE nmic = data[30];
    const BYTE format = flbas & 0xF;
    // No format carries metadata, so neither its place (FLBAS bit 4) nor protection
    // information (DPS) can be chosen.
    if (format >= lbaFormats.size() || (flbas & 0x10) != 0 || dps != 0) {
        return NvmeResult::refused(commandSpecificType, invalidFormat);
    }
    if (size == 0 || capacityBlocks > size || (nmic & ~0x1) != 0 || ((nmic & 0x1) != 0 && !dualPort)) {
        return NvmeResult::refused(genericType, invalidField);
    }
    if (capacityBlocks != size) {
        return NvmeResult::refused(commandSpecificType, thinProvisioningNotSupported);
    }
    const DWORD blockSize = lbaFormats[format];
    if (size > (capacity - allocatedBytes()) / blockSize) {
        return NvmeResult::refused(commandSpecificType, namespaceInsufficientCapacity);
    }
    DWORD id = 1;
    while (id <= maxNamespaces && findNamespace(id) != nullptr) {
        ++id;
    }
    if (id > maxNamespaces) {
        return NvmeResult::refused(commandSpecificType, namespaceIdUnavailable);
    }
    Namespace created;
    created.id = id;
    created.attached = false;
    created.shared = (nmic & 0x1) != 0;
    created.media.sectorSize = blockSize;
    created.media.sectors = size;
    // Identifiers unique to the drive and namespace: the serial's bytes and the identifier.
    std::copy_n(serial.begin(), std::min<std::size_t>(serial.size(), 12), created.nguid.begin());
    wire::storeBigEndian(created.nguid.data() + 12, 4, id);
    created.eui64 = {0x7A, 0x51, 0x00, static_cast<BYTE>(controllerId), 0, 0, 0, 0};
    wire::storeBigEndian(created.eui64.data() + 4, 4, id);
    namespaces.push_back(std::move(created));
    std::sort(namespaces.begin(), namespaces.end(), [](const Namespace& a, const Namespace& b) { return a.id < b.id; });
    effects.changed();
    return NvmeResult::completed({}, id);
}

NvmeResult NvmeDrive::attachNamespace(const NvmeCommand& command, DeviceEffects& effects)
{
    const DWORD select = wire::nvme::namespace_select::select.get(command.entry.cdw10);
    const DWORD nsid = command.entry.namespaceId;
    if (select > 1 || nsid == broadcastNamespace) {
        return NvmeResult::refused(genericType, invalidField);
    }
    Namespace* ns = findNamespace(nsid);
    if (ns == nullptr) {
        return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
    }
    // The controller list: a count, then as many identifiers, each once and in ascending
    // order, each a controller of the subsystem.
    const std::span<const BYTE> data = command.dataOut;
    const std::size_t count = data.size() >= 2 ? static_cast<std::size_t>(readLe(data, 0, 2)) : 0;
    if (count == 0 || count > mostControllers || data.size() < 2 + 2 * count) {
        return NvmeResult::refused(commandSpecificType, controllerListInvalid);
    }
    const std::vector<WORD> subsystem = subsystemControllers();
    std::vector<WORD> listed;
    for (std::size_t i = 0; i < count; ++i) {
        const auto id = static_cast<WORD>(readLe(data, 2 + 2 * i, 2));
        if ((!listed.empty() && id <= listed.back()) ||
            std::find(subsystem.begin(), subsystem.end(), id) == subsystem.end()) {
            return NvmeResult::refused(commandSpecificType, controllerListInvalid);
        }
        listed.push_back(id);
    }
    const bool attach = select == 0;
    const auto hasThis = std::find(listed.begin(), listed.end(), controllerId) != listed.end();
    const auto hasPeer = listed.size() > (hasThis ? 1u : 0u);
    if (attach) {
        if ((hasThis && ns->attached) || (hasPeer && ns->attachedToPeer)) {
            return NvmeResult::refused(commandSpecificType, namespaceAlreadyAttached);
        }
        const std::size_t after = (ns->attached || hasThis ? 1 : 0) + (ns->attachedToPeer || hasPeer ? 1 : 0);
        if (!ns->shared && after > 1) {
            return NvmeResult::refused(commandSpecificType, namespaceIsPrivate);
        }
    } else if ((hasThis && !ns->attached) || (hasPeer && !ns->attachedToPeer)) {
        return NvmeResult::refused(commandSpecificType, namespaceNotAttached);
    }
    if (hasThis) {
        ns->attached = attach;
    }
    if (hasPeer) {
        ns->attachedToPeer = attach;
    }
    effects.changed();
    return NvmeResult::completed();
}

} // namespace platform::sim
