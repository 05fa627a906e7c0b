// The device tree of the simulated machine: device nodes with their instance identifiers,
// parents and children, device interfaces by class with their paths, the installed driver
// and the values of their Enum keys. It is the one source of what SetupAPI and CfgMgr32
// walk (DeviceTreeCalls.h) and of the registry keys derived from it (Enum,
// Services\<service>\Enum, HARDWARE\DEVICEMAP\Scsi), so they never disagree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/sim/services/Registry.h"
#include "platform/win32/Types.h"

namespace platform::sim {

struct DeviceInterface {
    GUID classGuid = {};
    // The endpoint the interface path opens; empty: the interface cannot be opened.
    std::string endpoint;
    // "\\?\" and the instance identifier in lower case with "#" for "\", then "#" and the
    // class GUID in braces.
    std::string path;
};

struct InstalledDriver {
    std::string description;
    std::string manufacturer;
    std::string provider;
    ULONGLONG version = 0; // four 16-bit parts, most significant first
};

struct DeviceNode {
    std::string instanceId;
    bool present = true;
    std::vector<RegistryValue> values; // of its Enum key; "Service" names its driver service
    std::vector<DeviceInterface> interfaces;
    std::optional<InstalledDriver> driver;
    std::optional<DWORD> scsiPort; // listed under HARDWARE\DEVICEMAP\Scsi
    // Tree links as indices into DeviceTree::nodes(); the root has none.
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
};

// The interface classes a machine file names by a word instead of a GUID.
struct InterfaceClassName {
    const char* name;
    GUID guid;
};
extern const InterfaceClassName interfaceClassNames[3]; // disk, storagePort, hiddenDiskPool

class DeviceTree {
public:
    // Only the root node ("HTREE\ROOT\0").
    DeviceTree();

    // The "deviceTree" array of a machine file (platform/sim/README.md): the root's children.
    void load(const JsonReader& root, std::string_view key);
    void save(JsonWriter& out, std::string_view key) const;

    // Builds a node under a parent (an index; 0 is the root) and returns its index. For
    // tests and loaders: the interface paths are made here.
    std::size_t add(std::size_t parent, DeviceNode node);

    const std::vector<DeviceNode>& nodes() const { return nodes_; }
    // The index of a node by instance identifier (any case).
    std::optional<std::size_t> find(std::string_view instanceId) const;
    // The endpoint behind an interface path (\\?\ or \\.\, any case); none when no
    // interface has that path.
    std::optional<std::string> interfaceEndpoint(std::string_view path) const;

    // Writes the derived keys into the registry, marked derived (never saved, and not
    // writable by the program). Throws MachineError when the machine file's own registry
    // already holds one of them.
    void deriveRegistry(Registry& registry) const;

    // The node's DEVINST: its index + 1.
    static DWORD devInst(std::size_t index) { return static_cast<DWORD>(index + 1); }

private:
    std::size_t loadNode(const JsonReader& description, std::size_t parent);
    void saveNode(std::size_t index, JsonWriter& out) const;

    std::vector<DeviceNode> nodes_;
    // Every call of the program looks nodes and interface paths up: by lower-case instance
    // identifier (the first node of one) and by endpoint key (the first interface of one).
    std::unordered_map<std::string, std::size_t> nodeIndex_;
    std::unordered_map<std::string, std::string> interfaceEndpoints_;
};

std::string interfacePath(std::string_view instanceId, const GUID& classGuid);

} // namespace platform::sim
