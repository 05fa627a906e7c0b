#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::connections::dll {
class Connection;
}

namespace qvk::features::firmware_update {

class SendFirmware;
class StoreModules;

// Where an update's images come from.
enum class BinarySource : std::int32_t {
    File = 0,     // the "FirmwareFile" parameter
    Modules = 1,  // the firmware store modules
    Payloads = 2, // the "FirmwareBinaryPayloads" parameter
};

// What a firmware update gathers when it is built.
enum class Gathering {
    Everything,  // the store's mapping and the images to send
    MappingOnly, // the store's mapping alone: enough to tell whether an update is available
};

// What put a stage's image to work, which bounds how long a drive that then gives no
// revision is asked again.
enum class ActivationWait {
    None,                   // nothing did: the drive is asked once
    Unannounced,            // by a reset, or on a protocol without an activation time (ATA, SCSI, NVDIMM): 200 s
    WithoutReset,           // one without a reset: the drive's MTFA, at least 31 s; 200 s without MTFA
    ResetAfterWithoutReset, // the tool's reset after one without a reset: 200 s, MTFA where longer
};

// Brings one drive's firmware up to date for one request. The constructor picks the
// image sender for the drive's protocol and gathers the images, one per stage, from a
// file, from the caller's memory or from the firmware store modules; canRun decides
// whether the drive may take them; updateFirmware sends them stage by stage.
class FirmwareUpdate : public Feature {
public:
    // A store module's export: input, input length, reply buffer, capacity in/size needed out.
    using ModuleExport = std::int32_t (*)(const char*, std::uint32_t, char*, std::uint32_t*);
    using ImageExport = std::int32_t (*)(const char*, std::uint32_t, void*, std::uint32_t*);

    FirmwareUpdate(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    // Consults the store modules of a run: a module the run has loaded is not loaded
    // again. Without them the feature loads its own, for its construction only. Built to
    // gather the mapping only, it reads no image (getUpdateStatus needs none) and cannot
    // send one.
    FirmwareUpdate(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters,
                   std::shared_ptr<StoreModules> modules, Gathering gathering = Gathering::Everything);
    ~FirmwareUpdate() override;
    FirmwareUpdate(const FirmwareUpdate&) = delete;
    FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

    // The first refusal of the eligibility checks, or the sender's own verdict.
    virtual core::Status canRun();
    // Whether the store modules offer an update, from what construction gathered; sends
    // nothing and reports nothing.
    core::Status getUpdateStatus();
    // Checks, then sends every stage while the machine is kept awake; the result names
    // what the operator must do next.
    core::Status updateFirmware();

    // The chosen store module's reply for the drive; exists from construction on.
    const core::PropertyMap& getMappingAttributes() const { return *mappingAttributes; }
    BinarySource getBinarySource() const { return binarySource; }
    const std::vector<core::Payload>& getFirmwareBinaries() const { return firmwareBinaries; }
    // Empty when the drive serves none of the protocols a sender speaks.
    SendFirmware* getSender() const { return sender.get(); }

    // One XML query with the buffer negotiation: the reply as a property map, empty on
    // any failure.
    static std::unique_ptr<core::PropertyMap> retrieveMappingAttributes(ModuleExport query, const char* request,
                                                                        std::uint32_t requestLength);
    // The image of one package from the chosen module; empty when it could not be fetched.
    static core::Payload getTargetFirmwareFromModules(const std::string& packageName,
                                                      const std::shared_ptr<connections::dll::Connection>& module);

private:
    void setSendFWObject();
    void initialize();
    // The sources of initialize, which log at site.
    void loadFromModules(const core::LogSite& site);
    void loadFromFile(const core::LogSite& site);
    // Scans the folders, chooses one module and writes mappingAttributes; the chosen
    // module, or empty.
    std::shared_ptr<connections::dll::Connection> setAttributesFromModule(const std::vector<std::string>& folders);
    core::Status updateFirmwareBinaries();
    // Identifies the drive afresh; false when it reported no firmware revision (white space
    // is none). After an activation a drive that is still starting is asked again for a
    // while, as long as the kind of activation allows.
    bool reidentify(ActivationWait activation);
    // Whether the drive, given an image for which the store named a new revision (named,
    // white space around it aside) and put to running it, still reports the revision it ran
    // before: it refused or reverted the image.
    bool keptItsRevision(std::string_view named, const std::string& before, const std::string& after) const;
    // The closing steps of updateFirmwareBinaries, which log at site.
    core::Status finishWithoutReset(const core::LogSite& site);
    core::Status writePpid(const core::LogSite& site);

    std::shared_ptr<core::Device> device;
    BinarySource binarySource = BinarySource::Modules;
    Gathering gathering = Gathering::Everything;
    std::unique_ptr<SendFirmware> sender;
    std::unique_ptr<core::PropertyMap> mappingAttributes;
    // The store modules consulted; null outside the module scan of a feature without a run.
    std::shared_ptr<StoreModules> storeModules;
    std::vector<core::Payload> firmwareBinaries;
    // The image file was refused by its size before it was read.
    bool fileTooLarge = false;
};

} // namespace qvk::features::firmware_update
