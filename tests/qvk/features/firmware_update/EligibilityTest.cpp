// Who may be updated or activated: the eligibility checks in their order, the update
// status, and which sender a drive gets, as tables of (drive, parameters) -> status.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>
#include <set>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/firmware_update/FirmwareActivate.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/firmware_update/SendFirmware_ATA.h"
#include "qvk/features/firmware_update/SendFirmware_FMI.h"
#include "qvk/features/firmware_update/SendFirmware_NVMe.h"
#include "qvk/features/firmware_update/SendFirmware_SCSI.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "tests/qvk/features/firmware_update/FirmwareTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::LogCapture;
using marlux::testing::ModuleFolder;
using qvk::core::Device;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::firmware_update::FirmwareActivate;
using qvk::features::firmware_update::FirmwareUpdate;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

using DeviceSetup = std::function<void(Device&)>;
using ParameterSetup = std::function<void(PropertyMap&)>;

// Images handed over in memory: each a 32-bit little-endian count and that many bytes.
std::string payloadList(const std::vector<std::uint32_t>& sizes)
{
    // Worked example: sizes {3} give 03 00 00 00 followed by three 0x5A bytes, and {64, 64} give
    // 136 bytes in all.
    std::string bytes;
    for (const std::uint32_t size : sizes) {
        // Least significant byte first, so size 258 yields 02 01 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
        }
        bytes.append(size, '\x5A');
    }
    return bytes;
}

void giveImages(PropertyMap& parameters, const std::vector<std::uint32_t>& sizes)
{
    const std::string bytes = payloadList(sizes);
    // Added with an explicit length, so count bytes that are zero are kept as part of the value.
    parameters.add(qvk::core::Property(properties::FirmwareBinaryPayloads(), bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size())));
}

// One of the maker's NVMe drives on another driver than the inbox one, with nothing of
// its own in the way of an update.
std::shared_ptr<Device> nvmeDrive(const DeviceSetup& setup)
{
    // NVME is registered against a path named absent, so the NVMe sender is the one chosen unless
    // a setup replaces the command sets.
    auto device = marlux::testing::makersDrive();
    device->setCommandSet("NVME", "absent");
    // A setup may be empty (nullptr in the tables) and is then skipped. It runs after NVME is
    // registered, so it can clear or replace the command sets.
    if (setup) {
        setup(*device);
    }
    return device;
}

Status featureStatus(std::int32_t code, const char* message)
{
    return Status(qvk::core::StatusCategory::feature, code, message);
}

const Status multistageNoReset = featureStatus(273, "Reset cannot be skipped when doing a multistage firmware update.");

// An accelerated RAID member on the VSX driver, where the driver version decides the block.
// 17.8.9.1074 and a three-part 17.8.9, read as .0, are blocked. 17.8.9.1075, 17.8.10 and an empty
// version are not.
void vsxMember(Device& device, const char* version)
{
    device.setBool(properties::IsCommandPathNVMeVSX(), true);
    device.setString(properties::DriverVersion(), version);
    device.setBool(properties::RAIDMember(), true);
    device.setBool(properties::MultiComponentDevice(), true);
}

// A drive of the product and revision that take the ATA download-only flow.
void ataDownloadOnlyDrive(Device& device)
{
    namespace lists = qvk::features::product_identifiers::product_lists;
    // Cleared first, so ATA is the only protocol and the ATA sender is chosen.
    device.commandSets.clear();
    device.setCommandSet("ATA", "absent");
    device.setBool(properties::DownloadMicrocodePossible(), true);
    // The first entry of each list, so both the product and the revision match the download-only
    // flow.
    device.setString(properties::Product(), std::string(lists::ataDownloadOnlyFlowProducts.front()));
    device.setString(properties::Firmware(), std::string(lists::ataDownloadOnlyFlowRevisions.front()));
}

TEST(FirmwareUpdateEligibility, ChecksInOrderFirstRefusalWins)
{
    const struct {
        const char* name;
        DeviceSetup device;
        ParameterSetup parameters;
        Status expected;
    } cases[] = {
        {"RAID comes before the maker's test",
         [](Device& d) {
             // Both RAID and another maker hold here; for the update, the RAID status wins.
             d.setBool(properties::RAID(), true);
             d.setBool(properties::Vorax(), false);
         },
         nullptr, status::cannotRunOnRaidVolume()},
        {"another maker's drive", [](Device& d) { d.setBool(properties::Vorax(), false); }, nullptr,
         status::driveIsNotVoraxSsd()},
        {"a commit action on the inbox driver", [](Device& d) { d.setBool(properties::IsCommandPathNVMeMSFT(), true); },
         [](PropertyMap& p) { p.setUint8(properties::CommitAction(), 1); },
         status::commitActionNotAllowedOnMsftDriver()},
        {"a drive in an error state", [](Device& d) { d.setString(properties::ErrorString(), "Failed"); }, nullptr,
         status::driveInDisableLogicalState()},
        {"no module and no image", nullptr, nullptr, status::noFirmwareModuleFound()},
        {"no module but a slot: the sender decides", nullptr,
         [](PropertyMap& p) { p.setUint8(properties::FirmwareSlot(), 2); }, status::completedSuccessfully()},
        {"no module but a commit action: the sender decides", nullptr,
         [](PropertyMap& p) { p.setUint8(properties::CommitAction(), 1); }, status::completedSuccessfully()},
        {"an old vsx driver on an accelerated member", [](Device& d) { vsxMember(d, "17.8.9.1074"); },
         [](PropertyMap& p) { giveImages(p, {64}); }, status::updateBlockedByAcceleration()},
        {"a version of three parts counts as .0", [](Device& d) { vsxMember(d, "17.8.9"); },
         [](PropertyMap& p) { giveImages(p, {64}); }, status::updateBlockedByAcceleration()},
        {"a newer vsx driver", [](Device& d) { vsxMember(d, "17.8.9.1075"); },
         [](PropertyMap& p) { giveImages(p, {64}); }, status::completedSuccessfully()},
        {"no driver version", [](Device& d) { vsxMember(d, ""); }, [](PropertyMap& p) { giveImages(p, {64}); },
         status::completedSuccessfully()},
        {"two stages and no reset", nullptr,
         [](PropertyMap& p) {
             // Two images with NoReset set are refused; one image with NoReset, or two with
             // NoReset false, pass.
             giveImages(p, {64, 64});
             p.setBool(properties::NoReset(), true);
         },
         multistageNoReset},
        {"one stage and no reset", nullptr,
         [](PropertyMap& p) {
             giveImages(p, {64});
             p.setBool(properties::NoReset(), true);
         },
         status::completedSuccessfully()},
        {"two stages, NoReset false", nullptr,
         [](PropertyMap& p) {
             giveImages(p, {64, 64});
             p.setBool(properties::NoReset(), false);
         },
         status::completedSuccessfully()},
        // Each stage's image must run before the next goes: a flow that leaves it waiting
        // for a reset or a power cycle takes one stage only.
        {"two stages and a commit action that does not activate", nullptr,
         [](PropertyMap& p) {
             // Commit action 1 only stores the image until a reset, so two stages are refused as
             // with NoReset. Action 3 activates each stage at once and passes.
             giveImages(p, {64, 64});
             p.setUint8(properties::CommitAction(), 1);
         },
         multistageNoReset},
        {"two stages, each activated at once", nullptr,
         [](PropertyMap& p) {
             giveImages(p, {64, 64});
             p.setUint8(properties::CommitAction(), 3);
         },
         status::completedSuccessfully()},
        {"two stages through the inbox driver, which activates with its own reset",
         [](Device& d) { d.setBool(properties::IsCommandPathNVMeMSFT(), true); },
         [](PropertyMap& p) {
             giveImages(p, {64, 64});
         },
         status::completedSuccessfully()},
        {"two stages and a commit action through the RAID driver, which activates with its commit",
         [](Device& d) { d.setBool(properties::IsCommandPathNVMeVSX(), true); },
         [](PropertyMap& p) {
             giveImages(p, {64, 64});
             p.setUint8(properties::CommitAction(), 1);
         },
         status::completedSuccessfully()},
        {"two stages on the ATA download-only flow", ataDownloadOnlyDrive,
         [](PropertyMap& p) {
             // The download-only flow also leaves each image waiting, so two stages are refused
             // while one stage passes.
             giveImages(p, {64, 64});
         },
         multistageNoReset},
        {"one stage on the ATA download-only flow", ataDownloadOnlyDrive, [](PropertyMap& p) { giveImages(p, {64}); },
         status::completedSuccessfully()},
        {"no protocol with a sender", [](Device& d) { d.commandSets.clear(); },
         [](PropertyMap& p) { giveImages(p, {64}); }, status::commandSetNotSupported()},
        {"the ATA sender's own refusal",
         [](Device& d) {
             // ATA only, with no DownloadMicrocodePossible, product or firmware set. The row's
             // status is the ATA sender's own, not one of the eligibility checks.
             d.commandSets.clear();
             d.setCommandSet("ATA", "absent");
         },
         [](PropertyMap& p) { giveImages(p, {64}); }, Status(41, "")},
    };
    // Every row searches a folder that does not exist, so no module is found. Only images, a slot
    // or a commit action move past noFirmwareModuleFound.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PropertyMap parameters = marlux::testing::searchFolders({"/nonexistent/marlux/modules"});
        if (test.parameters) {
            test.parameters(parameters);
        }
        // canRun stops at the first refusal. It is reported through the hook exactly once, stored
        // in lastStatus and logged once as "Status: " followed by its text.
        FirmwareUpdate update(nvmeDrive(test.device), parameters);
        std::vector<Status> reported;
        update.hookContext = &reported;
        // The lambda captures nothing and reaches the vector through the context pointer set just
        // above.
        update.statusHook = [](void* context, const Status& s) {
            static_cast<std::vector<Status>*>(context)->push_back(s);
        };
        LogCapture log;
        EXPECT_EQ(update.canRun(), test.expected);
        EXPECT_EQ(update.lastStatus, test.expected);
        EXPECT_EQ(reported, std::vector<Status>{test.expected});
        EXPECT_EQ(log.withMessage("Status: " + update.lastStatus.toString()).size(), 1u);
    }
}

TEST(FirmwareUpdateEligibility, TheStoresVerdictRefusesBeforeTheImages)
{
    const struct {
        const char* module;
        const char* oem;
        Status expected;
    } cases[] = {
        {"current9", nullptr, status::firmwareIsCurrent()},
        {"oem3support", "Kelm", status::contactCustomerSupport()},
        {"general5", nullptr, status::completedSuccessfully()}, // 65 is no refusal
    };
    // The store's verdict refuses before any image is looked at. The general module's answer is
    // not a verdict, so canRun passes.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.module);
        ModuleFolder folder;
        folder.add(test.module, "a.so");
        FirmwareUpdate update(nvmeDrive([&](Device& d) {
                                  // Only the row that needs an OEM sets one; the others keep the
                                  // drive as built.
                                  if (test.oem != nullptr) {
                                      d.setString(properties::OEM(), test.oem);
                                  }
                              }),
                              marlux::testing::searchFolders({folder.path()}));
        EXPECT_EQ(update.canRun(), test.expected);
    }
}

TEST(FirmwareUpdateEligibility, AnImageFileIsJudgedByItsSizeBeforeItIsRead)
{
    marlux::testing::TemporaryFolder folder("marlux-image");
    const struct {
        const char* name;
        std::uintmax_t size; // 0: no file at all
        Status expected;
        std::size_t images;
    } cases[] = {
        {"no file", 0, status::failedToLoadFirmware(), 0},
        {"the largest image", 10'485'760, status::completedSuccessfully(), 1},
        {"one byte more", 10'485'761, featureStatus(223, "Provided firmware binary is too large."), 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The file name carries the size, so each row has its own file; the path of the no-file
        // row is never created.
        const std::string path = folder.file(std::to_string(test.size) + ".bin");
        if (test.size != 0) {
            // One byte is written, then resize_file extends the file to the full size, so a 10 MiB
            // image is not written byte by byte.
            std::ofstream(path).put('\0');
            std::filesystem::resize_file(path, test.size);
        }
        PropertyMap parameters;
        parameters.setString(properties::FirmwareFile(), path);
        const LogCapture log;
        FirmwareUpdate update(nvmeDrive(nullptr), parameters);
        // Loading the file is a step of choosing the source: its lines are that step's.
        EXPECT_EQ(log.sitesOf("Loading firmware binary from file: " + path),
                  std::set<std::string>{"FirmwareUpdate.cpp initialize"});
        // File stays the source even when the file is missing or too large.
        EXPECT_EQ(update.getBinarySource(), qvk::features::firmware_update::BinarySource::File);
        // The mapping status is 71 in every row, whatever the file holds.
        EXPECT_EQ(update.getMappingAttributes().getUint64(properties::Status()), 71u);
        // An oversized file is refused by its size and never loaded, leaving no image. 10,485,760
        // bytes (10 MiB) is the largest accepted.
        EXPECT_EQ(update.getFirmwareBinaries().size(), test.images);
        // A missing file fails only at canRun, as failedToLoadFirmware.
        EXPECT_EQ(update.canRun(), test.expected);
    }
}

TEST(FirmwareUpdateEligibility, ImagesInMemoryOutrankAFileAndDecodeEntryByEntry)
{
    const struct {
        const char* name;
        std::string value;
        std::vector<std::uint32_t> sizes;
    } cases[] = {
        {"two images", payloadList({3, 5}), {3, 5}},
        {"three bytes left give one empty image", std::string(3, '\x01'), {0}},
        {"a count beyond the bytes ends the list", std::string("\x09\x00\x00\x00\x01", 5), {}},
        {"counts 2 and 0", std::string("\x02\x00\x00\x00\xAA\xBB\x00\x00\x00\x00", 10), {2, 0}},
        {"nothing", "", {}},
    };
    // Decoding per row: {3, 5} round-trips. Three bytes, too few for a count, give one empty
    // image. A count of 9 with one byte after it ends the list with no image. Count 2 takes AA BB
    // and a following count 0 gives an empty image. An empty value gives no image.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PropertyMap parameters;
        // A file path is set as well, and does not exist, to show the payloads take precedence
        // over it.
        parameters.setString(properties::FirmwareFile(), "/nonexistent/image.bin");
        parameters.add(qvk::core::Property(properties::FirmwareBinaryPayloads(), test.value.data(),
                                           static_cast<std::uint32_t>(test.value.size())));
        FirmwareUpdate update(nvmeDrive(nullptr), parameters);
        EXPECT_EQ(update.getBinarySource(), qvk::features::firmware_update::BinarySource::Payloads);
        EXPECT_EQ(update.getMappingAttributes().getUint64(properties::Status()), 71u);
        std::vector<std::uint32_t> sizes;
        for (const auto& image : update.getFirmwareBinaries()) {
            sizes.push_back(image.size());
        }
        EXPECT_EQ(sizes, test.sizes);
    }
}

TEST(FirmwareUpdateEligibility, UpdateStatusReadsOnlyWhatConstructionGathered)
{
    const struct {
        const char* name;
        const char* module; // nullptr: no module folder
        bool vorax;
        bool imageFile;
        Status expected;
    } cases[] = {
        {"another maker's drive", "general5", false, false, status::driveIsNotVoraxSsd()},
        {"an update", "general5", true, false, status::firmwareUpdateAvailable()},
        {"current", "current9", true, false, status::firmwareIsCurrent()},
        {"no module", nullptr, true, false, status::noFirmwareModuleFound()},
        {"an image file and no module", nullptr, true, true, status::firmwareIsCurrent()},
        {"a mapping without status", "nostatus", true, false, status::firmwareIsCurrent()},
    };
    // Construction gathers the module's mapping. getUpdateStatus must only read it: no command
    // sent, and lastStatus's message unchanged.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ModuleFolder folder;
        // The default is a folder that does not exist; rows with a module replace it with their
        // own folder.
        PropertyMap parameters = marlux::testing::searchFolders({"/nonexistent/marlux/modules"});
        if (test.module != nullptr) {
            folder.add(test.module, "a.so");
            parameters = marlux::testing::searchFolders({folder.path()});
        }
        if (test.imageFile) {
            parameters.setString(properties::FirmwareFile(), "/nonexistent/image.bin");
        }
        auto device = nvmeDrive([&](Device& d) { d.setBool(properties::Vorax(), test.vorax); });
        FirmwareUpdate update(device, parameters);
        const std::size_t sent = device->history.getEntries().size();
        const Status before = update.lastStatus;
        // An image file with no module, and a mapping without a status, both read as
        // firmwareIsCurrent rather than noFirmwareModuleFound.
        EXPECT_EQ(update.getUpdateStatus(), test.expected);
        EXPECT_EQ(device->history.getEntries().size(), sent);
        EXPECT_EQ(update.lastStatus.message(), before.message());
    }
}

TEST(FirmwareUpdateEligibility, TheStoresVerdictsAreTheirStatuses)
{
    for (const Status& verdict :
         {status::firmwareIsCurrent(), status::unsupportedFirmware(), status::preProductionFirmware(),
          status::contactCustomerSupport(), status::updateNotPossibleInThisOs(), status::noKnownUpdate()}) {
        // mappingVerdict turns a store's code into the matching named status, message included.
        const auto found = qvk::features::firmware_update::mappingVerdict(verdict.code());
        ASSERT_TRUE(found.has_value()) << verdict.code();
        EXPECT_EQ(found->message(), verdict.message());
    }
    // Codes that are not verdicts give no status. These include 65, noted above as no refusal, and
    // 71, the mapping status of the file and payload sources.
    for (const std::int32_t other : {-1, 0, 63, 65, 71, 72}) {
        EXPECT_FALSE(qvk::features::firmware_update::mappingVerdict(other).has_value()) << other;
    }
}

TEST(FirmwareSenderChoice, FirstServedCommandSetInProtocolOrder)
{
    using namespace qvk::features::firmware_update;
    // Whatever order the command sets are registered in, the first served one in the order ATA,
    // NVMe, SCSI, FMI gets its sender. SMART and GenericIOCTL get none.
    const struct {
        std::vector<const char*> commandSets;
        const std::type_info* sender; // nullptr: none
        const char* line;
    } cases[] = {
        {{"NVME", "ATA"}, &typeid(SendFirmware_ATA), "Drive has ATA protocol."},
        {{"SCSI", "NVME"}, &typeid(SendFirmware_NVMe), "Drive has NVMe protocol."},
        {{"FMI", "SCSI"}, &typeid(SendFirmware_SCSI), "Drive has SCSI protocol."},
        {{"FMI"}, &typeid(SendFirmware_FMI), "Drive has FMI protocol."},
        {{"SMART", "GenericIOCTL"}, nullptr, nullptr},
    };
    for (const auto& test : cases) {
        auto device = marlux::testing::makersDrive();
        for (const char* set : test.commandSets) {
            device->setCommandSet(set, "absent");
        }
        LogCapture log;
        // Update and activation choose the same way. Each logs its protocol line once, two in all,
        // and no other protocol line appears.
        FirmwareUpdate update(device, marlux::testing::searchFolders({"/nonexistent/marlux/modules"}));
        FirmwareActivate activate(device, {});
        activate.setSendFWObject();
        for (SendFirmware* sender : {update.getSender(), activate.getSender()}) {
            if (test.sender == nullptr) {
                EXPECT_EQ(sender, nullptr);
            } else {
                ASSERT_NE(sender, nullptr);
                // typeid of the dereferenced sender is compared, to check the concrete sender
                // class.
                EXPECT_EQ(typeid(*sender), *test.sender);
            }
        }
        if (test.line != nullptr) {
            EXPECT_EQ(log.withMessage(test.line).size(), 2u);
        }
        for (const char* line : {"Drive has ATA protocol.", "Drive has NVMe protocol.", "Drive has SCSI protocol.",
                                 "Drive has FMI protocol."}) {
            if (test.line == nullptr || std::string(line) != test.line) {
                EXPECT_TRUE(log.withMessage(line).empty()) << line;
            }
        }
    }
}

TEST(FirmwareActivateEligibility, ChecksInOrderFirstRefusalWins)
{
    const struct {
        const char* name;
        DeviceSetup device;
        ParameterSetup parameters;
        Status expected;
    } cases[] = {
        {"the maker's test comes before RAID",
         [](Device& d) {
             // For the activation, the maker's test comes first, so another maker's RAID volume
             // gets driveIsNotVoraxSsd.
             d.setBool(properties::RAID(), true);
             d.setBool(properties::Vorax(), false);
         },
         nullptr, status::driveIsNotVoraxSsd()},
        {"a commit action on the inbox driver", [](Device& d) { d.setBool(properties::IsCommandPathNVMeMSFT(), true); },
         [](PropertyMap& p) { p.setUint8(properties::CommitAction(), 1); },
         status::commitActionNotAllowedOnMsftDriver()},
        {"an error state comes before RAID",
         [](Device& d) {
             // The error state is also checked before RAID here, the reverse of the update's
             // order.
             d.setString(properties::ErrorString(), "Failed");
             d.setBool(properties::RAID(), true);
         },
         nullptr, status::driveInDisableLogicalState()},
        {"a RAID volume", [](Device& d) { d.setBool(properties::RAID(), true); }, nullptr,
         status::cannotRunOnRaidVolume()},
        {"an old vsx driver on an accelerated member", [](Device& d) { vsxMember(d, "17.8.9.1074"); }, nullptr,
         status::updateBlockedByAcceleration()},
        {"a newer vsx driver", [](Device& d) { vsxMember(d, "17.8.10"); }, nullptr, status::completedSuccessfully()},
        {"no protocol with a sender", [](Device& d) { d.commandSets.clear(); }, nullptr,
         status::commandSetNotSupported()},
        {"the ATA sender refuses a slot",
         [](Device& d) {
             d.commandSets.clear();
             d.setCommandSet("ATA", "absent");
             // The drive can download microcode, so the refusal comes from the ATA sender, for the
             // slot that was given.
             d.setBool(properties::DownloadMicrocodePossible(), true);
         },
         [](PropertyMap& p) { p.setUint8(properties::FirmwareSlot(), 1); }, status::invalidArguments()},
    };
    // The VSX rows compare the version part by part, so 17.8.10 is newer than 17.8.9.1074 because
    // 10 exceeds 9.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // No module folder and no images are given, since the activation table never reaches a
        // module search.
        PropertyMap parameters;
        if (test.parameters) {
            test.parameters(parameters);
        }
        FirmwareActivate activate(nvmeDrive(test.device), parameters);
        // The sender is chosen before canRun, as the update does at construction.
        activate.setSendFWObject();
        std::vector<Status> reported;
        activate.hookContext = &reported;
        activate.statusHook = [](void* context, const Status& s) {
            static_cast<std::vector<Status>*>(context)->push_back(s);
        };
        EXPECT_EQ(activate.canRun(), test.expected);
        EXPECT_EQ(reported, std::vector<Status>{test.expected});
    }
}

} // namespace
