// A job request as a caller's text: the engine reads its name, type, flags, device
// selectors and requested properties, selects among the devices of a scan and runs
// the job; whatever the text says, the identity it hands out answers with a response.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/interface/Job.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace properties = qvk::core::properties;
using qvk::interfaces::qvki::Job;

// Lists what it was given in its output, whatever the type.
class EchoJob : public Job {
public:
    EchoJob() : Job("Echo") {}
    std::unique_ptr<Job> clone() const override { return cloneOf(*this); }
    std::unique_ptr<qvk::core::xml::XmlObject> requestTemplate() const override { return qvk::core::xml::makeObject(); }

protected:
    qvk::core::Status runMethod(qvk::core::Status& status, qvk::core::xml::XmlObject& output) override
    {
        output.properties.push_back(qvk::core::xml::convert::toXmlProperty(
            qvk::core::Property(properties::Index(), static_cast<std::uint32_t>(devices.size()))));
        qvk::core::PropertyMap requested = requestedProperties();
        output.objects.push_back(qvk::core::xml::convert::toXmlAttributeList(requested));
        status = qvk::core::Status();
        return status;
    }
    qvk::core::Status getProperties(qvk::core::Status& status, qvk::core::xml::XmlObject& output) override
    {
        return runMethod(status, output);
    }
    qvk::core::Status setProperty(qvk::core::Status& status, const qvk::core::Property&) override
    {
        status = qvk::core::Status();
        return status;
    }
};

// The same three drives at every scan: one boot drive no longer supported, two
// sharing a serial number's base.
class FixedFinder : public qvk::core::DeviceFinder {
public:
    FixedFinder() : DeviceFinder("Fixed") {}
    void scan(qvk::core::DeviceScanList& devices) override
    {
        for (int index = 0; index < 3; ++index) {
            auto device = std::make_unique<qvk::core::Device>();
            device->setString(properties::SerialNumber(), index == 2 ? "SERIAL-1" : "SERIAL-" + std::to_string(index));
            device->setString(properties::DevicePath(), "\\\\.\\PhysicalDrive" + std::to_string(index));
            device->setString(properties::FormFactor(), "x8_AIC");
            if (index == 1) {
                qvk::core::PropertyMap partition;
                partition.setBool(properties::OS(), true);
                device->partitions.push_back(partition);
                device->setBool(properties::Orvanta(), true);
            }
            devices.push_back(std::move(device));
        }
    }
    std::unique_ptr<DeviceFinder> clone() const override { return std::make_unique<FixedFinder>(); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    marlux::fuzz::buildEveryLogRecord();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qvk::interfaces::qvki::QVKInterface engine(true);
    static const bool ready = [] {
        engine.registerJob(EchoJob());
        engine.getDeviceManager().addDeviceFinder(FixedFinder());
        engine.scan();
        return true;
    }();
    FUZZ_CHECK(ready);

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<qvk::core::xml::XmlElement> parsed = qvk::core::xml::convert::toXml(text);
    auto* request = dynamic_cast<qvk::core::xml::XmlObject*>(parsed.get());
    if (request == nullptr) {
        return 0;
    }
    Job* identity = nullptr;
    engine.runJob(*request, identity);
    std::unique_ptr<qvk::core::xml::XmlElement> response;
    FUZZ_CHECK(engine.getResult(identity, response) == qvk::core::Status());
    FUZZ_CHECK(response != nullptr);
    std::string written;
    response->write(written);
    FUZZ_CHECK(!written.empty());
    return 0;
}
