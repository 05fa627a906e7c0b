// CM_Locate_DevNode_ExA and CM_Reenumerate_DevNode_Ex on the machine: the root node of the
// device tree and its re-enumeration. A re-enumeration is one call of the machine: like
// every call it reads the devices' state afresh (from the machine file when another
// process changed it), so the drivers answer with what the drives hold now.
#include <cstring>
#include <string>

#include "platform/sim/Machine.h"

namespace platform::sim {

namespace {

constexpr char rootId[] = "HTREE\\ROOT\\0";
constexpr DEVINST rootNode = 1;

} // namespace

CONFIGRET Machine::cmLocateDevNode(PDEVINST result, const CHAR* deviceId, ULONG flags)
{
    const std::string id = deviceId == nullptr || *deviceId == '\0' ? rootId : deviceId;
    return deviceTreeCall(id, [&]() -> CONFIGRET {
        if (flags != CM_LOCATE_DEVNODE_NORMAL) {
            return CR_INVALID_FLAG;
        }
        if (toLowerAscii(id) != toLowerAscii(rootId)) {
            return CR_NO_SUCH_DEVNODE;
        }
        *result = rootNode;
        return CR_SUCCESS;
    });
}

CONFIGRET Machine::cmReenumerateDevNode(DEVINST node, ULONG flags)
{
    return deviceTreeCall(rootId, [&]() -> CONFIGRET {
        if (flags != CM_REENUMERATE_NORMAL) {
            return CR_INVALID_FLAG;
        }
        return node == rootNode ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
    });
}

template <typename Operation>
CONFIGRET Machine::deviceTreeCall(const std::string& deviceId, Operation&& operation)
{
    std::optional<Fault> fault;
    CONFIGRET result = CR_SUCCESS;
    {
        Call call(*this);
        if (!call.ok()) {
            return CR_FAILURE;
        }
        fault = faults_.take(Request::Kind::DeviceTree, deviceId, std::nullopt);
        result = fault && fault->error != 0 ? fault->error : operation();
        Request request;
        request.kind = Request::Kind::DeviceTree;
        request.path = deviceId;
        request.result = result == CR_SUCCESS;
        request.error = result;
        log_.add(std::move(request));
    }
    if (fault && fault->delay != 0) {
        result = waitOut(fault->delay, {}, result);
    }
    return result;
}

} // namespace platform::sim
