#pragma once

// The drive feature "VoraxSSD": "show" lists the drives, "load" updates their firmware.
// It owns the job interface through which both reach the drives.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/FeatureBase.h"

namespace qvk::core {
class Status;
} // namespace qvk::core

namespace qvk::core::xml {
class XmlElement;
class XmlObject;
} // namespace qvk::core::xml

namespace qvk::interfaces::qvki {
class Job;
class QVKInterface;
} // namespace qvk::interfaces::qvki

namespace qvk::features::firmware_update {
class StoreModules;
} // namespace qvk::features::firmware_update

namespace cli::framework {
class ObjectResult;
} // namespace cli::framework

namespace marlux::voraxssd {

// The warning and the question of a yes/no prompt.
struct ConfirmationPrompt {
    std::string warning;
    std::string question;
};

class VoraxSSDFeature : public cli::framework::FeatureBase {
public:
    using Result = std::unique_ptr<cli::framework::ResultBase>;

    VoraxSSDFeature();
    ~VoraxSSDFeature() override;
    VoraxSSDFeature(const VoraxSSDFeature&) = delete;
    VoraxSSDFeature& operator=(const VoraxSSDFeature&) = delete;

    Result run(const cli::framework::CommandSpec& spec, const cli::framework::ParsedCommand& parsed) override;
    std::vector<cli::framework::CommandSpec> getPaths() override;

    // The per-drive codes of a "load" merged into its exit code.
    virtual std::int32_t SummarizeReturnCode(const std::vector<std::int32_t>& codes);
    virtual bool shouldUpdateDevice(const qvk::core::xml::XmlObject& group);
    virtual Result updateDevice(const std::string& index, const qvk::core::xml::XmlObject& group,
                                const cli::framework::ParsedCommand& parsed);
    // Empty when the user agrees.
    virtual Result confirmUpdate();
    virtual std::string loadHelpText();

    // Empty unless the "-log" value is refused or its file cannot be written.
    Result setupDebugLog(const cli::framework::ParsedCommand& parsed);
    // The command's result, or the error of a debug log that lost records on the way.
    Result checkDebugLog(const cli::framework::ParsedCommand& parsed, Result result);
    // Tells on standard error (unless silent) which store module files the run did not load
    // for their rights, and why: their drives are then answered as if there were none.
    void reportRefusedModules() const;

    // "show".
    Result runGetPropertiesJob(const std::string& jobName, const cli::framework::ParsedCommand& parsed);
    // "load".
    Result loadFirmware(const cli::framework::ParsedCommand& parsed);
    static Result askYesNo(const ConfirmationPrompt& prompt);
    // Identifies the drive at the index afresh; refuses it when it is not the one listed.
    Result checkSameDrive(const std::string& index, const qvk::core::xml::XmlObject& group);

    // Helpers of both commands.
    static void getDeviceSelector(const cli::framework::ParsedCommand& parsed, std::string& selector);
    Result receiveResponse(qvk::interfaces::qvki::Job* identity, std::unique_ptr<qvk::core::xml::XmlElement>& response);
    static Result checkResponseStatus(const qvk::core::xml::XmlElement& response, qvk::core::Status& status);
    static std::unique_ptr<cli::framework::ObjectResult> makeObjectResult(const qvk::core::xml::XmlElement* response);
    static std::unique_ptr<cli::framework::ObjectResult> toObjectResult(const qvk::core::xml::XmlElement& object);
    Result resolveDeviceSelector(std::string& selector);
    static bool getResponseProperty(const std::string& name, const qvk::core::xml::XmlElement& object,
                                    std::unique_ptr<qvk::core::xml::XmlElement>& element);

    qvk::interfaces::qvki::QVKInterface& jobs() { return *jobInterface; }
    bool isSilent() const { return silent; }

    const std::string name;
    const std::vector<std::string> propertyKeys;

protected:
    // The store modules of this run, which the firmware jobs share.
    std::shared_ptr<qvk::features::firmware_update::StoreModules> storeModules;
    std::unique_ptr<qvk::interfaces::qvki::QVKInterface> jobInterface;
    bool silent = false;
};

} // namespace marlux::voraxssd
