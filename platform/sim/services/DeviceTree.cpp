/*
 * Holds the device nodes in one vector, with the root at index 0 and parent and child links stored
 * as indices. Lower-case maps resolve an instance identifier to a node and an interface path to
 * its endpoint. load rebuilds the tree from the machine file through loadNode. loadNode validates
 * each node and adds it with add, which computes its interface paths and records them. save writes
 * the same shape back, leaving out default values. deriveRegistry then walks the tree once to
 * create the Enum, service Enum and SCSI map keys. It refuses any key the file's own registry
 * already holds.
 */
#include "platform/sim/services/DeviceTree.h"

#include <algorithm>
#include <map>

#include "platform/sim/core/Faults.h"
#include "platform/sim/services/SystemFiles.h"
#include "platform/win32/Registry.h"
#include "platform/win32/SetupApi.h"

namespace platform::sim {

// Used in both directions: readInterfaceClass maps a word to its GUID, and className maps a GUID
// back to its word when saving.
const InterfaceClassName interfaceClassNames[3] = {
    {"disk", {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}},
    {"storagePort", {0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}},
    {"hiddenDiskPool", {0x7FCCC86C, 0x228A, 0x40AD, {0x8A, 0x58, 0xF5, 0x90, 0xAF, 0x7B, 0xFD, 0xCE}}},
};

namespace {

constexpr char rootInstanceId[] = "HTREE\\ROOT\\0";
constexpr std::size_t maxTreeDepth = 64;
constexpr char enumKey[] = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr char servicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char scsiMapKey[] = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port ";

// Device instance identifiers hold printable ASCII without blanks or commas in three
// non-empty components (enumerator, device, instance) separated by "\", within
// MAX_DEVICE_ID_LEN with the terminating zero.
bool isInstanceId(std::string_view id)
{
    // The size bound counts the terminating zero: 199 characters pass, 200 do not. Forbidding a
    // leading, trailing or doubled "\" together with exactly two of them gives three non-empty
    // components. For example, "ROOT\DISK\0" passes, while "ROOT\\0" fails.
    if (id.empty() || id.size() >= 200 || id.front() == '\\' || id.back() == '\\' ||
        id.find("\\\\") != std::string_view::npos || std::count(id.begin(), id.end(), '\\') != 2) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7F && c != ','; });
}

std::string className(const GUID& guid)
{
    for (const auto& known : interfaceClassNames) {
        if (known.guid == guid) {
            return known.name;
        }
    }
    // Appended to the brace, not the brace prepended to a temporary: GCC 12 takes that for an
    // overlapping copy.
    return std::string("{").append(formatGuid(guid)).append("}");
}

GUID readInterfaceClass(const JsonReader& description)
{
    const std::string text = description.text("class");
    for (const auto& known : interfaceClassNames) {
        if (text == known.name) {
            return known.guid;
        }
    }
    GUID guid = {};
    if (!parseGuid(text, guid)) {
        description.fail("class", "expected disk, storagePort, hiddenDiskPool or a GUID in braces");
    }
    return guid;
}

std::string textValue(const DeviceNode& node, std::string_view name)
{
    for (const auto& value : node.values) {
        // Matched without regard to case. The value must be REG_SZ and non-empty, because its
        // stored data ends in a zero that is dropped here.
        if (equalsIgnoreCase(value.name, name) && value.type == REG_SZ && !value.data.empty()) {
            // Data of "disk\0" gives "disk". A missing or non-text value gives "", which callers
            // take as no service.
            return std::string(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1);
        }
    }
    return {};
}

// A key that only the derivation may create.
RegistryKey& derivedKey(Registry& registry, const std::string& path)
{
    // Any existing key fails, whether it came from the machine file or from an earlier derivation,
    // so deriveRegistry can run only once per registry.
    if (registry.find(path) != nullptr) {
        throw MachineError("deviceTree: the registry key " + path +
                           " is derived from the device tree once, and not given in the registry");
    }
    RegistryKey* key = registry.create(path);
    if (key == nullptr) {
        throw MachineError("deviceTree: " + path + " is not a registry path");
    }
    // The marking keeps the key out of saved files and read-only to the program.
    key->setDerived();
    return *key;
}

} // namespace

std::string interfacePath(std::string_view instanceId, const GUID& classGuid)
{
    std::string path = "\\\\?\\" + toLowerAscii(instanceId);
    std::replace(path.begin() + 4, path.end(), '\\', '#');
    return path + "#{" + toLowerAscii(formatGuid(classGuid)) + "}";
}

DeviceTree::DeviceTree()
{
    // The root is present and has no parent, values, interfaces, driver or SCSI port. reachable
    // and relative rely on it sitting at index 0.
    nodes_.push_back(DeviceNode{rootInstanceId, true, {}, {}, std::nullopt, std::nullopt, std::nullopt, {}});
    nodeIndex_.emplace(toLowerAscii(rootInstanceId), 0);
}

std::size_t DeviceTree::add(std::size_t parent, DeviceNode node)
{
    const std::size_t index = nodes_.size();
    // Paths are always recomputed from the identifier and class, so any path a caller supplies is
    // ignored.
    for (auto& interface : node.interfaces) {
        interface.path = interfacePath(node.instanceId, interface.classGuid);
        // emplace keeps the first endpoint when two interfaces share a key. The same holds for
        // nodeIndex_ with a repeated identifier: find keeps returning the first node.
        interfaceEndpoints_.emplace(endpointKey(interface.path), interface.endpoint);
    }
    nodeIndex_.emplace(toLowerAscii(node.instanceId), index);
    // Links are set here rather than taken from the caller, so a node always starts childless and
    // appears exactly once in its parent's children.
    node.parent = parent;
    node.children.clear();
    nodes_.push_back(std::move(node));
    // Runs after the push_back, because the push may reallocate nodes_ and nodes_[parent] must be
    // read afterwards.
    nodes_[parent].children.push_back(index);
    return index;
}

std::optional<std::size_t> DeviceTree::find(std::string_view instanceId) const
{
    const auto found = nodeIndex_.find(toLowerAscii(instanceId));
    return found == nodeIndex_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}

std::optional<std::string> DeviceTree::interfaceEndpoint(std::string_view path) const
{
    const auto found = interfaceEndpoints_.find(endpointKey(path));
    return found == interfaceEndpoints_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void DeviceTree::load(const JsonReader& root, std::string_view key)
{
    *this = DeviceTree();
    for (const auto& description : root.objects(key)) {
        loadNode(description, 0);
    }
}

std::size_t DeviceTree::loadNode(const JsonReader& description, std::size_t parent)
{
    std::size_t depth = 0;
    // Counts the parent and every node above it, the root included. A node directly under the root
    // has depth 1, and a node whose chain holds 65 nodes fails.
    for (std::optional<std::size_t> above = parent; above; above = nodes_[*above].parent) {
        ++depth;
    }
    // Loading and saving recurse per level: a bound keeps any file from exhausting the stack.
    if (depth > maxTreeDepth) {
        description.fail("a device tree is at most " + std::to_string(maxTreeDepth) + " levels deep");
    }
    DeviceNode node;
    node.instanceId = description.text("instanceId");
    if (!isInstanceId(node.instanceId)) {
        description.fail("instanceId",
                         "expected a device instance identifier such as PCI\\VEN_1F3C&DEV_A352\\3&1&0&B8");
    }
    // Checked against nodes already added, which covers earlier siblings and ancestors because
    // each node is added before its children are loaded.
    if (find(node.instanceId)) {
        description.fail("instanceId", "must be unique (without regard to case)");
    }
    node.present = description.boolean("present", true);
    if (description.has("values")) {
        const JsonReader values = description.object("values");
        for (const auto& name : values.keys()) {
            node.values.push_back(readRegistryValue(values, name));
        }
        values.finish();
    }
    for (const auto& interface : description.objects("interfaces")) {
        DeviceInterface entry;
        entry.classGuid = readInterfaceClass(interface);
        entry.endpoint = interface.text("endpoint", "");
        interface.finish();
        node.interfaces.push_back(std::move(entry));
    }
    if (description.has("driver")) {
        const JsonReader driver = description.object("driver");
        // The version starts at 0 and is filled in by parseVersion below.
        InstalledDriver installed{driver.text("description"), driver.text("manufacturer"), driver.text("provider"), 0};
        for (const auto* field : {"description", "manufacturer", "provider"}) {
            // The limit is LINE_LEN - 1 characters, so copyText in enumDriverInfo never has to
            // truncate these names into SP_DRVINFO_DATA's fixed fields.
            if (driver.text(field).size() >= LINE_LEN) {
                driver.fail(field, "at most " + std::to_string(LINE_LEN - 1) + " characters");
            }
        }
        if (!parseVersion(driver.text("version"), installed.version)) {
            driver.fail("version", "expected four numbers up to 65535, such as 10.0.19041.1");
        }
        driver.finish();
        node.driver = std::move(installed);
    }
    if (description.has("scsiPort")) {
        node.scsiPort = static_cast<DWORD>(description.number("scsiPort", 255));
    }
    // The children are taken before finish so the node's own object is complete. They are loaded
    // only after add, once the node's index exists to serve as their parent.
    const auto children = description.objects("children");
    description.finish();
    const std::size_t index = add(parent, std::move(node));
    for (const auto& child : children) {
        loadNode(child, index);
    }
    return index;
}

void DeviceTree::save(JsonWriter& out, std::string_view key) const
{
    // A tree holding only the root writes no key at all, which load reads back as an empty tree.
    if (nodes_.front().children.empty()) {
        return;
    }
    JsonWriter& roots = out.array(key);
    for (const std::size_t child : nodes_.front().children) {
        saveNode(child, roots.addObject());
    }
}

void DeviceTree::saveNode(std::size_t index, JsonWriter& out) const
{
    const DeviceNode& node = nodes_[index];
    out.set("instanceId", node.instanceId);
    // Only values differing from load's defaults are written, so a load and then a save reproduces
    // the same minimal object.
    if (!node.present) {
        out.set("present", false);
    }
    if (!node.values.empty()) {
        JsonWriter& values = out.object("values");
        for (const auto& value : node.values) {
            writeRegistryValue(value, values);
        }
    }
    if (!node.interfaces.empty()) {
        JsonWriter& interfaces = out.array("interfaces");
        for (const auto& interface : node.interfaces) {
            JsonWriter& entry = interfaces.addObject();
            entry.set("class", className(interface.classGuid));
            if (!interface.endpoint.empty()) {
                entry.set("endpoint", interface.endpoint);
            }
        }
    }
    if (node.driver) {
        JsonWriter& driver = out.object("driver");
        driver.set("description", node.driver->description);
        driver.set("manufacturer", node.driver->manufacturer);
        driver.set("provider", node.driver->provider);
        driver.set("version", formatVersion(node.driver->version));
    }
    if (node.scsiPort) {
        out.set("scsiPort", *node.scsiPort);
    }
    if (!node.children.empty()) {
        JsonWriter& children = out.array("children");
        for (const std::size_t child : node.children) {
            saveNode(child, children.addObject());
        }
    }
}

void DeviceTree::deriveRegistry(Registry& registry) const
{
    std::map<std::string, std::vector<std::string>> serviceInstances; // by service name in lower case
    std::map<std::string, std::string> serviceNames;
    // An explicit stack replaces recursion. Pushing the children in reverse pops the first child
    // first, which gives pre-order: for ROOT with children A and B, where A has child C, the order
    // is ROOT, A, C, B.
    std::vector<std::size_t> pending{0};
    while (!pending.empty()) { // pre-order, as the tree is listed
        const std::size_t index = pending.back();
        pending.pop_back();
        const DeviceNode& node = nodes_[index];
        pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
        // The root has no Enum key of its own, though its children are still queued.
        if (index == 0) {
            continue;
        }
        RegistryKey& key = derivedKey(registry, enumKey + node.instanceId);
        for (const auto& value : node.values) {
            key.setValue(value);
        }
        const std::string service = textValue(node, "Service");
        // Only present nodes count toward a service's Enum list. The SCSI map below is written for
        // absent nodes as well, with an empty Driver when there is no service.
        if (!service.empty() && node.present) {
            // Services are grouped without regard to case. emplace keeps the first spelling seen
            // for the key name, so "Disk" and then "disk" give one key, Services\Disk\Enum.
            serviceNames.emplace(toLowerAscii(service), service);
            serviceInstances[toLowerAscii(service)].push_back(node.instanceId);
        }
        if (node.scsiPort) {
            RegistryKey& port = derivedKey(registry, scsiMapKey + std::to_string(*node.scsiPort));
            port.setValue(RegistryValue::text("Driver", service));
        }
    }
    for (const auto& [lower, instances] : serviceInstances) {
        RegistryKey& key = derivedKey(registry, servicesKey + serviceNames[lower] + "\\Enum");
        // Values are named "0", "1", … in pre-order. With two instances, Count and NextInstance
        // are both 2.
        for (std::size_t i = 0; i < instances.size(); ++i) {
            key.setValue(RegistryValue::text(std::to_string(i), instances[i]));
        }
        key.setValue(RegistryValue::dword("Count", static_cast<DWORD>(instances.size())));
        key.setValue(RegistryValue::dword("NextInstance", static_cast<DWORD>(instances.size())));
    }
}

} // namespace platform::sim
