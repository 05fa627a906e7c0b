// The device tree through SetupAPI, CfgMgr32 and the registry keys derived from it; the
// volumes, drive types and folders the discovery reads.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/win32/CfgMgr32.h"
#include "platform/win32/SetupApi.h"
#include "platform/win32/Storage.h"
#include "platform/win32/Volume.h"
#include "platform/win32/Windows.h"

namespace {

using platform::sim::DeviceTreeCall;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;

// The interface class GUIDs under which the tree's "disk" and "storagePort" interfaces are listed.
constexpr GUID diskClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID portClass = {0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Must match the instanceId strings in machineJson exactly, because tests compare them character
// for character.
constexpr char adapterId[] = "PCI\\VEN_1F3C&DEV_A352&SUBSYS_0A9F1F3C&REV_10\\3&11583659&0&B8";
constexpr char diskId[] = "SCSI\\DISK&VEN_&PROD_VORAX_HAYJXFCG4\\4&2B2C3D4&0&000000";

// One adapter with three children: a present disk with an interface, an absent disk, and a CD-ROM
// with no interface. C: lies on disk 2; E: is declared removable.
constexpr const char* machineJson = R"({
  "system": {"directory": "C:\\Windows\\system32"},
  "devices": [{"id": "disk2", "type": "disk", "media": {"sectorSize": 512, "sectors": 2048}}],
  "endpoints": [
    {"path": "\\\\.\\PhysicalDrive2", "driver": "disk", "device": "disk2"},
    {"path": "\\\\.\\C:", "driver": "volume", "extents": [{"disk": 2, "offset": 1048576, "length": 4096}]},
    {"path": "\\\\.\\E:", "driver": "volume", "driveType": "removable"}],
  "deviceTree": [
    {"instanceId": "PCI\\VEN_1F3C&DEV_A352&SUBSYS_0A9F1F3C&REV_10\\3&11583659&0&B8",
     "values": {"Service": "storahci", "CompatibleIDs": ["PCI\\VEN_1F3C&CC_010601", "PCI\\CC_010601"],
                "Mfg": "Standard SATA AHCI Controller"},
     "driver": {"description": "Standard SATA AHCI Controller", "manufacturer": "Standard SATA AHCI Controller",
                "provider": "Microsoft", "version": "15.32.3.4"},
     "scsiPort": 0,
     "interfaces": [{"class": "storagePort", "endpoint": "\\\\.\\Scsi0:"}],
     "children": [
       {"instanceId": "SCSI\\DISK&VEN_&PROD_VORAX_HAYJXFCG4\\4&2B2C3D4&0&000000", "values": {"Service": "disk"},
        "interfaces": [{"class": "disk", "endpoint": "\\\\.\\PhysicalDrive2"}]},
       {"instanceId": "SCSI\\Disk&Ven_Gone\\4&2b2c3d4&0&010000", "present": false,
        "interfaces": [{"class": "disk", "endpoint": "\\\\.\\PhysicalDrive7"}]},
       {"instanceId": "SCSI\\CdRom&Ven_HL\\4&2b2c3d4&0&020000", "values": {"Service": "cdrom"}}]}]})";

class DeviceTreeTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};

    // cbSize must be set before enumeration. The expectation inside reports a failed call without
    // stopping the test.
    static SP_DEVINFO_DATA member(HDEVINFO set, DWORD index)
    {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        EXPECT_TRUE(SetupDiEnumDeviceInfo(set, index, &data));
        return data;
    }
    static std::string deviceId(DEVINST node)
    {
        char id[MAX_DEVICE_ID_LEN] = {};
        // The buffer is MAX_DEVICE_ID_LEN bytes, enough for any id, so a failure here comes from
        // the node itself.
        EXPECT_EQ(CM_Get_Device_ID_ExA(node, id, sizeof(id), 0, nullptr), CR_SUCCESS);
        return id;
    }
};

TEST_F(DeviceTreeTest, AnInterfacePathOpensItsDiskAndNumbersIt)
{
    // DIGCF_PRESENT with the disk class lists only present nodes that have a disk interface. That
    // gives just the one disk at index 0.
    HDEVINFO set = SetupDiGetClassDevsA(&diskClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA data = member(set, 0);
    SP_DEVINFO_DATA past{};
    past.cbSize = sizeof(past);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &past)); // the absent disk is not listed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

    char id[1024] = {};
    DWORD needed = 0;
    // A 10-byte buffer is too small. needed is sizeof(diskId), which counts the terminating zero.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &data, id, 10, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(diskId));
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof(id), nullptr));
    EXPECT_STREQ(id, diskId);

    SP_DEVICE_INTERFACE_DATA interface {};
    interface.cbSize = sizeof(interface);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &data, &diskClass, 0, &interface));
    // The disk node has one interface of this class, so index 1 is past the end.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &data, &diskClass, 1, &interface));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &data, &diskClass, 0, &interface));
    // With no buffer, the call only reports the size needed.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &interface, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The interface path is the instance id lower-cased with each backslash turned into '#'. It is
    // prefixed with "\\?\" and followed by '#' and the class GUID in braces.
    const std::string path = "\\\\?\\scsi#disk&ven_&prod_vorax_hayjxfcg4#4&2b2c3d4&0&000000#"
                             "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    // The size is the offset of DevicePath plus the path and its terminating zero.
    EXPECT_EQ(needed, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    std::vector<BYTE> buffer(needed + 4, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = 5; // the 32-bit size is refused on 64-bit Windows
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &interface, detail, needed, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &interface, detail, needed, nullptr, nullptr));
    EXPECT_EQ(detail->DevicePath, path);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The list handle is gone after the first destroy, so the second destroy fails.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));

    // Both the interface path and the endpoint name open the same disk. The endpoint name is
    // matched without regard to case, since it was declared as PhysicalDrive2. The device number 2
    // comes from that name.
    for (const std::string& open : {path, std::string("\\\\.\\PHYSICALDRIVE2")}) {
        HANDLE disk = CreateFileA(open.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE) << open;
        STORAGE_DEVICE_NUMBER number{};
        DWORD bytes = 0;
        ASSERT_TRUE(DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &bytes,
                                    nullptr));
        EXPECT_EQ(bytes, sizeof(number));
        EXPECT_EQ(number.DeviceType, FILE_DEVICE_DISK);
        EXPECT_EQ(number.DeviceNumber, 2u);
        CloseHandle(disk);
    }
}

TEST_F(DeviceTreeTest, ASetAnswersOnlyForItsOwnMembers)
{
    HDEVINFO ports = SetupDiGetClassDevsA(&portClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    HDEVINFO disks = SetupDiGetClassDevsA(&diskClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA adapter = member(ports, 0);
    SP_DEVICE_INTERFACE_DATA portInterface{};
    portInterface.cbSize = sizeof(portInterface);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(ports, &adapter, &portClass, 0, &portInterface));

    // The adapter is a node of the tree but no member of the disk set; nor are nodes that
    // do not exist.
    SP_DEVINFO_DATA root = adapter;
    root.DevInst = 1;
    SP_DEVINFO_DATA past = adapter;
    past.DevInst = 999;
    SP_DEVINFO_DATA zero = adapter;
    zero.DevInst = 0;
    // Each of the four nodes is refused by the disk set with ERROR_INVALID_PARAMETER.
    for (SP_DEVINFO_DATA data : {adapter, root, past, zero}) {
        char id[MAX_DEVICE_ID_LEN] = {};
        SetLastError(0);
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(disks, &data, id, sizeof(id), nullptr)) << data.DevInst;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    DWORD needed = 0;
    // An interface from the port set is refused when given to the disk set.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(disks, &portInterface, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Each set still finds its own member.
    SP_DEVINFO_DATA disk = member(disks, 0);
    char id[MAX_DEVICE_ID_LEN] = {};
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(disks, &disk, id, sizeof(id), nullptr));
    EXPECT_STREQ(id, diskId);
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(ports, &adapter, id, sizeof(id), nullptr));
    EXPECT_STREQ(id, adapterId);
    SetupDiDestroyDeviceInfoList(disks);
    SetupDiDestroyDeviceInfoList(ports);
}

TEST_F(DeviceTreeTest, TheConfigurationManagerWalksParentsChildrenAndPresentSiblings)
{
    HDEVINFO set = SetupDiGetClassDevsA(&portClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    const DEVINST adapter = member(set, 0).DevInst;
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_EQ(deviceId(adapter), adapterId);

    DEVINST child = 0;
    // The first child of the adapter is the present disk.
    ASSERT_EQ(CM_Get_Child(&child, adapter, 0), CR_SUCCESS);
    EXPECT_EQ(deviceId(child), diskId);
    DEVINST sibling = 0;
    ASSERT_EQ(CM_Get_Sibling(&sibling, child, 0), CR_SUCCESS);
    EXPECT_EQ(deviceId(sibling), "SCSI\\CdRom&Ven_HL\\4&2b2c3d4&0&020000"); // past the absent one
    // Set to 7 beforehand to show that a failed call writes 0 to the output.
    DEVINST none = 7;
    EXPECT_EQ(CM_Get_Sibling(&none, sibling, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(none, 0u);
    // The disk has no children.
    EXPECT_EQ(CM_Get_Child(&none, child, 0), CR_NO_SUCH_DEVNODE);
    DEVINST parent = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, child, 0), CR_SUCCESS);
    EXPECT_EQ(parent, adapter);
    DEVINST root = 0;
    ASSERT_EQ(CM_Get_Parent(&root, adapter, 0), CR_SUCCESS);
    // The adapter's parent is the root node, with id "HTREE\ROOT\0".
    EXPECT_EQ(deviceId(root), "HTREE\\ROOT\\0");
    EXPECT_EQ(CM_Get_Parent(&none, root, 0), CR_NO_SUCH_DEVNODE);
    // Node 0 is invalid, which is a different error from a node that has no parent.
    EXPECT_EQ(CM_Get_Parent(&none, 0, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(CM_Get_Parent(&none, adapter, 1), CR_INVALID_FLAG);
    EXPECT_EQ(CM_Get_Parent(nullptr, adapter, 0), CR_INVALID_POINTER);

    // An identifier that fills the buffer exactly comes without its zero; a longer one is cut.
    const std::string id = adapterId;
    // One byte larger than the id and filled with 'x', so any write of a terminator would show in
    // the last byte.
    std::vector<char> exact(id.size() + 1, 'x');
    // The length passed is exactly the id's character count. The copy succeeds and leaves the
    // spare byte untouched.
    EXPECT_EQ(CM_Get_Device_ID_ExA(adapter, exact.data(), static_cast<ULONG>(id.size()), 0, nullptr), CR_SUCCESS);
    EXPECT_EQ(std::string(exact.data(), id.size()), id);
    EXPECT_EQ(exact.back(), 'x');
    // Four bytes cannot hold the id, so the call returns CR_BUFFER_SMALL.
    EXPECT_EQ(CM_Get_Device_ID_ExA(adapter, exact.data(), 4, 0, nullptr), CR_BUFFER_SMALL);
    // Any non-null machine handle is refused with CR_INVALID_MACHINENAME.
    EXPECT_EQ(CM_Get_Device_ID_ExA(adapter, exact.data(), 200, 0, reinterpret_cast<HMACHINE>(1)),
              CR_INVALID_MACHINENAME);
}

TEST_F(DeviceTreeTest, LocateAndReenumerateNameTheNodesTheWalkGives)
{
    HDEVINFO set = SetupDiGetClassDevsA(&portClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    const DEVINST adapter = member(set, 0).DevInst;
    SetupDiDestroyDeviceInfoList(set);
    DEVINST root = 0;
    ASSERT_EQ(CM_Get_Parent(&root, adapter, 0), CR_SUCCESS);

    DEVINST found = 0;
    // A null id locates the root node.
    ASSERT_EQ(CM_Locate_DevNode_ExA(&found, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr), CR_SUCCESS);
    EXPECT_EQ(found, root);
    std::string lower = diskId;
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The lower-cased id still finds the disk, so the lookup ignores case.
    ASSERT_EQ(CM_Locate_DevNode_ExA(&found, lower.data(), CM_LOCATE_DEVNODE_NORMAL, nullptr), CR_SUCCESS);
    DEVINST child = 0;
    ASSERT_EQ(CM_Get_Child(&child, adapter, 0), CR_SUCCESS);
    EXPECT_EQ(found, child);

    // A node not present, or none at all, is not found; only the local machine is served.
    char gone[] = "SCSI\\Disk&Ven_Gone\\4&2b2c3d4&0&010000";
    char nowhere[] = "PCI\\VEN_0000";
    // The absent disk is not found even by its exact id, and the output is set to 0.
    EXPECT_EQ(CM_Locate_DevNode_ExA(&found, gone, CM_LOCATE_DEVNODE_NORMAL, nullptr), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(CM_Locate_DevNode_ExA(&found, nowhere, CM_LOCATE_DEVNODE_NORMAL, nullptr), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Locate_DevNode_ExA(&found, nullptr, 1, nullptr), CR_INVALID_FLAG);
    EXPECT_EQ(CM_Locate_DevNode_ExA(&found, nullptr, 0, reinterpret_cast<HMACHINE>(1)), CR_INVALID_MACHINENAME);
    EXPECT_EQ(CM_Locate_DevNode_ExA(nullptr, nullptr, 0, nullptr), CR_INVALID_POINTER);

    EXPECT_EQ(CM_Reenumerate_DevNode_Ex(root, CM_REENUMERATE_NORMAL, nullptr), CR_SUCCESS);
    EXPECT_EQ(CM_Reenumerate_DevNode_Ex(adapter, CM_REENUMERATE_NORMAL, nullptr), CR_SUCCESS);
    // Node 999 does not exist.
    EXPECT_EQ(CM_Reenumerate_DevNode_Ex(999, CM_REENUMERATE_NORMAL, nullptr), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Reenumerate_DevNode_Ex(root, 1, nullptr), CR_INVALID_FLAG);

    // Faults name the call and the node like every other call of the tree; both calls are
    // logged by the node they named.
    machine->clearRequests();
    // The fault names the call kind, the adapter's id, the reenumerate call, one use and the
    // error. So only the third call below fails.
    machine->injectFault(
        {Request::Kind::DeviceTree, adapterId, static_cast<DWORD>(DeviceTreeCall::ReenumerateDevNode), 1, CR_FAILURE});
    EXPECT_EQ(CM_Locate_DevNode_ExA(&found, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr), CR_SUCCESS);
    EXPECT_EQ(CM_Reenumerate_DevNode_Ex(root, CM_REENUMERATE_NORMAL, nullptr), CR_SUCCESS);
    EXPECT_EQ(CM_Reenumerate_DevNode_Ex(adapter, CM_REENUMERATE_NORMAL, nullptr), CR_FAILURE);
    const auto requests = machine->requests();
    // The locate with a null id is logged under the root's id. A call that fails from the fault is
    // logged together with its error.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "HTREE\\ROOT\\0");
    EXPECT_EQ(requests[0].code, static_cast<DWORD>(DeviceTreeCall::LocateDevNode));
    EXPECT_EQ(requests[2].path, adapterId);
    EXPECT_EQ(requests[2].error, static_cast<DWORD>(CR_FAILURE));
}

TEST_F(DeviceTreeTest, TheInstalledDriverIsTheOneCompatibleDriverListed)
{
    HDEVINFO set = SetupDiGetClassDevsA(&portClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA data = member(set, 0);
    SP_DRVINFO_DATA_V2_A info{};
    info.cbSize = sizeof(info);
    // No driver list has been built yet, so enumeration finds nothing.
    EXPECT_FALSE(SetupDiEnumDriverInfoA(set, &data, SPDIT_COMPATDRIVER, 0, &info)); // no list built yet
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

    SP_DEVINSTALL_PARAMS_A params{};
    // A wrong cbSize is refused before the parameters are taken.
    params.cbSize = 5;
    EXPECT_FALSE(SetupDiSetDeviceInstallParamsA(set, &data, &params));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    params.cbSize = sizeof(params);
    // Asks for the list to hold only the installed driver, so the build below yields one entry.
    params.FlagsEx = DI_FLAGSEX_INSTALLEDDRIVER;
    ASSERT_TRUE(SetupDiSetDeviceInstallParamsA(set, &data, &params));
    ASSERT_TRUE(SetupDiBuildDriverInfoList(set, &data, SPDIT_COMPATDRIVER));
    ASSERT_TRUE(SetupDiEnumDriverInfoA(set, &data, SPDIT_COMPATDRIVER, 0, &info));
    EXPECT_STREQ(info.Description, "Standard SATA AHCI Controller");
    EXPECT_STREQ(info.ProviderName, "Microsoft");
    EXPECT_EQ(info.DriverVersion, 15ULL << 48 | 32ULL << 32 | 3ULL << 16 | 4ULL);
    EXPECT_FALSE(SetupDiEnumDriverInfoA(set, &data, SPDIT_COMPATDRIVER, 1, &info));
    EXPECT_TRUE(SetupDiDestroyDriverInfoList(set, &data, SPDIT_COMPATDRIVER));
    // After the list is destroyed, enumeration is empty again.
    EXPECT_FALSE(SetupDiEnumDriverInfoA(set, &data, SPDIT_COMPATDRIVER, 0, &info));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceTreeTest, TheRegistryKeysOfTheTreeAreDerivedReadOnlyAndNeverSaved)
{
    // Returns the raw value bytes, with as many bytes as the registry reports, so terminators are
    // kept. It returns a marker text when the key or the value is absent.
    const auto text = [](const std::string& path, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) {
            return std::string("<no key>");
        }
        char value[256] = {};
        DWORD size = sizeof(value);
        const LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::string(value, size) : std::string("<no value>");
    };
    using namespace std::string_literals;
    // CompatibleIDs is a multi-string: each entry ends in a zero, and one more zero closes the
    // list.
    EXPECT_EQ(text("SYSTEM\\CurrentControlSet\\Enum\\"s + adapterId, "CompatibleIDs"),
              "PCI\\VEN_1F3C&CC_010601\0PCI\\CC_010601\0\0"s);
    // A lower-cased key path opens the same Enum key.
    EXPECT_EQ(
        text("system\\currentcontrolset\\enum\\scsi\\disk&ven_&prod_vorax_hayjxfcg4\\4&2b2c3d4&0&000000", "Service"),
        "disk\0"s);
    // Services\<name>\Enum value "0" lists the first node whose Service value is that name.
    EXPECT_EQ(text("SYSTEM\\CurrentControlSet\\Services\\storahci\\Enum", "0"), adapterId + "\0"s);
    EXPECT_EQ(text("SYSTEM\\CurrentControlSet\\Services\\disk\\Enum", "0"), diskId + "\0"s);
    // The absent disk also has Service "disk" but is not listed.
    EXPECT_EQ(text("SYSTEM\\CurrentControlSet\\Services\\disk\\Enum", "1"), "<no value>"); // the absent disk
    // The Scsi Port 0 key comes from the adapter's scsiPort value and its Service.
    EXPECT_EQ(text("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", "Driver"), "storahci\0"s);

    HKEY map = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi", 0, KEY_READ, &map), ERROR_SUCCESS);
    char name[16] = {};
    DWORD length = 4;
    // "Scsi Port 0" needs 12 bytes with its zero, so a length of 4 gives ERROR_MORE_DATA.
    EXPECT_EQ(RegEnumKeyExA(map, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(map, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Scsi Port 0");
    // The length returned is 11, the name's characters without the terminator.
    EXPECT_EQ(length, 11u);
    length = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(map, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(map);

    HKEY enumKey = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Enum\\"s + diskId).c_str(), &enumKey),
              ERROR_SUCCESS);
    const BYTE one = 1;
    // Keys derived from the tree refuse writes.
    EXPECT_EQ(RegSetValueExA(enumKey, "Mine", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);
    RegCloseKey(enumKey);

    const std::string saved = machine->toJson();
    // Derived keys are never saved, and the saved text survives a round trip unchanged.
    EXPECT_EQ(saved.find("Scsi Port"), std::string::npos);
    EXPECT_EQ(Machine::fromJson(saved)->toJson(), saved);
    // A registry key that the tree itself derives cannot also be declared in the file.
    EXPECT_THROW(Machine::fromJson(R"({"registry": {"HKLM": {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0": {}}},
        "deviceTree": [{"instanceId": "PCI\\VEN_1\\0", "scsiPort": 0}]})"),
                 platform::sim::MachineError);
    // An instance id with only one backslash is refused.
    EXPECT_THROW(Machine::fromJson(R"({"deviceTree": [{"instanceId": "PCI\\VEN_1"}]})"), platform::sim::MachineError);
    std::string deep = R"({"deviceTree": [)";
    // Builds a tree 70 levels deep; the loader refuses nesting that deep.
    for (int level = 0; level < 70; ++level) {
        deep += R"({"instanceId": "ROOT\\LEVEL\\)" + std::to_string(level) + R"(", "children": [)";
    }
    for (int level = 0; level < 70; ++level) {
        deep += "]}";
    }
    deep += "]}";
    EXPECT_THROW(Machine::fromJson(deep), platform::sim::MachineError);
    // Two instance ids that differ only in case count as duplicates.
    EXPECT_THROW(Machine::fromJson(R"({"deviceTree": [{"instanceId": "PCI\\A\\0"}, {"instanceId": "pci\\a\\0"}]})"),
                 platform::sim::MachineError);
}

TEST_F(DeviceTreeTest, EveryCallCanBeMadeToFail)
{
    // Each fault is used up by one call, so the second call of each pair below succeeds.
    machine->injectFault({Request::Kind::DeviceTree, diskId, static_cast<DWORD>(DeviceTreeCall::GetDeviceInstanceId), 1,
                          ERROR_INVALID_DATA});
    machine->injectFault(
        {Request::Kind::DeviceTree, adapterId, static_cast<DWORD>(DeviceTreeCall::GetChild), 1, CR_REGISTRY_ERROR});
    HDEVINFO set = SetupDiGetClassDevsA(&diskClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA data = member(set, 0);
    char id[1024];
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof(id), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof(id), nullptr));
    DEVINST adapter = 0;
    // The disk's parent is the adapter, whose GetChild call carries the second fault.
    ASSERT_EQ(CM_Get_Parent(&adapter, data.DevInst, 0), CR_SUCCESS);
    DEVINST child = 0;
    EXPECT_EQ(CM_Get_Child(&child, adapter, 0), CR_REGISTRY_ERROR);
    EXPECT_EQ(CM_Get_Child(&child, adapter, 0), CR_SUCCESS);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceTreeTest, VolumesTellTheirKindAndTheirDiskExtents)
{
    // C: has no driveType in the file and reads as fixed. e: matches E: without regard to case.
    EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("e:\\"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_NO_ROOT_DIR);
    // Without the trailing backslash, "C:" names no root.
    EXPECT_EQ(GetDriveTypeA("C:"), DRIVE_NO_ROOT_DIR);

    HANDLE volume =
        CreateFileA("\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    // 64 bytes is room enough for one extent. The copy into a typed structure avoids reading
    // through the byte buffer.
    BYTE buffer[64] = {};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof(buffer),
                                &bytes, nullptr));
    VOLUME_DISK_EXTENTS extents{};
    std::memcpy(&extents, buffer, sizeof(extents));
    EXPECT_EQ(extents.NumberOfDiskExtents, 1u);
    EXPECT_EQ(extents.Extents[0].DiskNumber, 2u);
    EXPECT_EQ(extents.Extents[0].StartingOffset.QuadPart, 1048576);
    CloseHandle(volume);

    char folder[MAX_PATH] = {};
    // "C:\Windows" is the system directory minus its last folder, 10 characters counted without
    // the zero.
    EXPECT_EQ(GetWindowsDirectoryA(folder, sizeof(folder)), 10u);
    EXPECT_STREQ(folder, "C:\\Windows");
    machine->setWindowsDirectory("\\\\server\\share\\Windows");
    // "\\server\share\Windows" is 22 characters. When the buffer is too small, the call returns
    // 23, the size with the terminator.
    EXPECT_EQ(GetWindowsDirectoryA(folder, 4), 23u); // the size needed
}

} // namespace
