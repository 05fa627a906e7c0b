// A job added the way later ones are (qvk/README.md, "Adding a job"): a name, a class on the
// job base that runs an existing feature on each selected drive, and its registration; then a
// request through the engine, as the tool builds it, down to the simulated machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/Machine.h"
#include "platform/win32/Scsi.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"
#include "qvk/features/standbyimmediate/StandbyImmediate.h"
#include "qvk/interfaces/qvki/interface/Job.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "tests/qvk/interfaces/qvki/MachineTestSupport.h"
#include "wire/Layout.h"
#include "wire/ata/Command.h"
#include "wire/ata/TaskFile.h"

namespace {

using namespace qvk;
using interfaces::qvki::Job;

// Step 1: the name requests give the job.
constexpr char kJobName[] = "StandbyImmediate";

// Step 2: the class. Puts each selected drive into Standby; one status per drive.
class StandbyImmediateJob : public Job {
public:
    StandbyImmediateJob() : Job(kJobName) {}

    std::unique_ptr<Job> clone() const override { return cloneOf(*this); }
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override
    {
        return interfaces::qvki::job_output::requestTemplate(kJobName, constants::JOB_TYPE_METHOD, {});
    }

protected:
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override
    {
        QVK_SCOPE_TRACE();
        status = core::status::completedSuccessfully();
        for (const std::shared_ptr<core::Device>& device : devices) {
            features::standby_immediate::StandbyImmediate standby(device);
            callbacks().attachTo(standby);
            status = standby.sendCommand();
            output.objects.push_back(interfaces::qvki::job_output::driveStatus(
                status, kJobName, device->getString(core::properties::SerialNumber())));
        }
        return status;
    }
};

// Drives of machines/products.json.
constexpr char kMakersDrive[] = "BTYV82410072256AGN"; // SATA
constexpr char kUnsupported[] = "CVQH8241004Q480AGN"; // SATA, a drive the maker no longer supports
constexpr char kNvmeDrive[] = "VK252G51";

class JobRecipe : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::Machine> machine = marlux::testing::machineFrom("products.json");
    platform::sim::MachineInstall install{machine};
    interfaces::qvki::QVKInterface engine{true};

    JobRecipe()
    {
        // The engine as the tool builds it, with the disk-drive finder alone.
        core::DeviceManager& devices = engine.getDeviceManager();
        devices.identifyDevices = true;
        devices.productIdentifiers.push_back(
            std::make_shared<features::product_identifiers::vorax_ssd::ProductIdentifier>());
        devices.addDeviceFinder(device_finders::disk_drives::DeviceFinder());
        // Step 3: the registration.
        engine.registerJob(StandbyImmediateJob());
    }

    // The messages of the job's status and of the drive's in the response to a "Method"
    // request for the drive ("" when there is none).
    struct Answer {
        std::string job;
        std::string drive;
    };
    Answer run(const std::string& serial)
    {
        const auto request = interfaces::qvki::createJobRequest(kJobName, constants::JOB_TYPE_METHOD, serial);
        Job* identity = nullptr;
        engine.runJob(*request, identity);
        std::unique_ptr<core::xml::XmlElement> response;
        EXPECT_EQ(engine.getResult(identity, response), core::status::completedSuccessfully());
        const auto message = [](const core::xml::XmlElements& status) {
            const auto found =
                status.size() == 1 ? status[0]->find("Property", "name", "Message", 2) : core::xml::XmlElements();
            return found.size() == 1 ? found[0]->getAttribute("value") : "";
        };
        return {message(response->find("Object", "category", "status", 2)),
                message(response->find("Object", "key", serial, 3))};
    }

    std::size_t standbyCommandsSent() const
    {
        constexpr std::size_t taskFileAt = offsetof(ATA_PASS_THROUGH_DIRECT, CurrentTaskFile);
        std::size_t sent = 0;
        for (const platform::sim::Request& request : machine->requests()) {
            wire::ata::TaskFile registers;
            if (request.kind == platform::sim::Request::Kind::Control &&
                request.code == IOCTL_ATA_PASS_THROUGH_DIRECT &&
                request.input.size() >= sizeof(ATA_PASS_THROUGH_DIRECT) &&
                wire::readFrom(registers, request.input.data() + taskFileAt, request.input.size() - taskFileAt) &&
                registers.command == wire::ata::command::standbyImmediate) {
                ++sent;
            }
        }
        return sent;
    }
};

TEST_F(JobRecipe, ARegisteredJobRunsItsFeatureOnEachSelectedDrive)
{
    const std::string success = core::status::completedSuccessfully().message();
    const Answer makers = run(kMakersDrive);
    EXPECT_EQ(makers.job, success);
    EXPECT_EQ(makers.drive, success);
    EXPECT_EQ(standbyCommandsSent(), 1u);
    // The feature refuses the NVMe drive; the job says so for that drive.
    EXPECT_EQ(run(kNvmeDrive).drive, core::status::commandSetNotSupported().message());
    // The engine turns a drive the maker no longer supports away before the job runs.
    const Answer unsupported = run(kUnsupported);
    EXPECT_EQ(unsupported.job, core::status::driveNoLongerSupported().message());
    EXPECT_EQ(unsupported.drive, "");
    EXPECT_EQ(standbyCommandsSent(), 1u);
}

} // namespace
