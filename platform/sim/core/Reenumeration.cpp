// CM_Locate_DevNode_ExA and CM_Reenumerate_DevNode_Ex on the machine's device tree. A
// re-enumeration is one call of the machine: like every call it reads the devices' state
// afresh (from the machine file when another process changed it), so the drivers answer
// with what the drives hold now.
#include <string>

#include "platform/sim/Machine.h"

namespace platform::sim {

namespace {

// The instance identifier of a DEVINST; empty when it names no node.
std::string nodeId(const DeviceTree& tree, DEVINST node)
{
    const auto& nodes = tree.nodes();
    return node == 0 || node > nodes.size() ? std::string() : nodes[node - 1].instanceId;
}

} // namespace

CONFIGRET Machine::cmLocateDevNode(PDEVINST result, const CHAR* deviceId, ULONG flags)
{
    // No identifier names the root.
    const auto id = [&] {
        return deviceId == nullptr || *deviceId == '\0' ? nodeId(content_.deviceTree, 1) : std::string(deviceId);
    };
    *result = 0;
    return deviceTreeCall(DeviceTreeCall::LocateDevNode, id, [&]() -> CONFIGRET {
        if (flags != CM_LOCATE_DEVNODE_NORMAL) {
            return CR_INVALID_FLAG;
        }
        const auto found = content_.deviceTree.find(id());
        // Without the phantom flag only nodes present are found; the root always is.
        if (!found || (*found != 0 && !content_.deviceTree.nodes()[*found].present)) {
            return CR_NO_SUCH_DEVNODE;
        }
        *result = DeviceTree::devInst(*found);
        return CR_SUCCESS;
    });
}

CONFIGRET Machine::cmReenumerateDevNode(DEVINST node, ULONG flags)
{
    const auto id = [&] { return nodeId(content_.deviceTree, node); };
    return deviceTreeCall(DeviceTreeCall::ReenumerateDevNode, id, [&]() -> CONFIGRET {
        if (flags != CM_REENUMERATE_NORMAL) {
            return CR_INVALID_FLAG;
        }
        return id().empty() ? CR_NO_SUCH_DEVNODE : CR_SUCCESS;
    });
}

template <typename Path, typename Operation>
CONFIGRET Machine::deviceTreeCall(DeviceTreeCall which, Path&& path, Operation&& operation)
{
    std::optional<Fault> fault;
    CONFIGRET result = CR_SUCCESS;
    unsigned long long releases = 0;
    {
        Call call(*this);
        if (!call.ok()) {
            return CR_FAILURE;
        }
        Request request;
        request.kind = Request::Kind::DeviceTree;
        request.path = path();
        request.code = static_cast<DWORD>(which);
        fault = faults_.take(Request::Kind::DeviceTree, request.path, request.code);
        releases = releases_;
        if (fault && fault->powerLoss) {
            poweredOff_ = true;
            fault.reset();
        }
        result = poweredOff_ ? CR_FAILURE : fault && fault->error != 0 ? fault->error : operation();
        request.result = result == CR_SUCCESS;
        request.error = result;
        log_.add(std::move(request));
    }
    if (fault && fault->delay != 0) {
        result = waitOut(fault->delay, {}, result, releases);
    }
    return result;
}

} // namespace platform::sim
