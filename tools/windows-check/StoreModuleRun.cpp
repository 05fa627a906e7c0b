// Run under Wine by the Windows check: the firmware update's store-module road on Windows,
// through the product's own code.
//   marlux-store-run [-log FILE] [-images FOLDER] [-source IMAGE] [MODULES...]
// For each MODULES folder, the store modules that load, after the rights of each and of
// its folder have been checked ("Accepted in"), and each one refused with why ("Refused
// in"). Then the firmware update of a drive the built-in store serves, with the store
// modules of the program's own folder alone (FirmwareModules beside this program): the
// mapping the chosen module answers and the images it hands out, each written to
// FOLDER/<package> when -images is given; and with -source, the update of that drive
// from the image file, whose image is written to FOLDER/source. The product's debug log
// goes to FILE. Exit code 0 when the run ends.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/firmware_update/StoreModules.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace {

namespace firmware_update = qvk::features::firmware_update;

std::string fileName(const std::string& path)
{
    return path.substr(path.find_last_of("/\\") + 1);
}

void listModules(const std::string& folder)
{
    firmware_update::StoreModules modules;
    std::cout << "Accepted in " << folder << ":";
    for (const std::string& file : firmware_update::moduleCandidates(folder)) {
        if (modules.get(folder, file)) {
            std::cout << " " << fileName(file);
        }
    }
    std::cout << "\n";
    for (const firmware_update::StoreModules::Refusal& refusal : modules.refusals()) {
        std::cout << "Refused in " << folder << ": " << fileName(refusal.file) << ", " << refusal.reason << "\n";
    }
}

void writeImage(const std::string& folder, const std::string& name, const qvk::core::Payload& image)
{
    if (!folder.empty() && image.data() != nullptr) {
        std::ofstream(folder + "\\" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
    }
}

void startLog(const std::string& file)
{
    qvk::core::initializeLogging();
    qvk::core::setLogSeverityFilter();
    qvk::core::setLoggingEnabled(true);
    qvk::core::logFilePath = file;
    qvk::core::logFileAppend = false;
    qvk::core::startFileLogging();
}

} // namespace

int main(int argc, char** argv)
{
    namespace properties = qvk::core::properties;
    int next = 1;
    std::string images;
    std::string source;
    for (; next + 1 < argc && argv[next][0] == '-'; next += 2) {
        const std::string option = argv[next];
        if (option == "-log") {
            startLog(argv[next + 1]);
        } else if (option == "-images") {
            images = argv[next + 1];
        } else if (option == "-source") {
            source = argv[next + 1];
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    for (; next < argc; ++next) {
        listModules(argv[next]);
    }

    // A drive of the family the built-in store updates, as identification leaves it.
    auto drive = std::make_shared<qvk::core::Device>();
    drive->setBool(properties::Vorax(), true);
    drive->setString(properties::Product(),
                     std::string(qvk::features::product_identifiers::product_lists::productOfGroup(74)));
    drive->setString(properties::OEM(), qvk::constants::CUSTOMER_KELM);
    drive->setString(properties::Firmware(), "9309");
    drive->setString(properties::ModelNumber(), "K71 QDXMWTRV4417T NVME VORAX 512GB");
    const firmware_update::FirmwareUpdate update(drive, qvk::core::PropertyMap());
    const qvk::core::PropertyMap& mapping = update.getMappingAttributes();
    std::cout << "Mapping status: " << mapping.getUint64(properties::Status()) << "\n";
    std::cout << "Destination: " << mapping.getString(properties::Destination()) << "\n";
    const std::vector<std::string> packages = mapping.getStringVector(properties::Package());
    const std::vector<qvk::core::Payload>& binaries = update.getFirmwareBinaries();
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        const std::string package = i < packages.size() ? packages[i] : "?";
        std::cout << "Image " << package << ": " << binaries[i].size() << "\n";
        writeImage(images, package, binaries[i]);
    }
    if (!source.empty()) {
        qvk::core::PropertyMap parameters;
        parameters.setString(properties::FirmwareFile(), source);
        const firmware_update::FirmwareUpdate fromFile(drive, parameters);
        for (const qvk::core::Payload& image : fromFile.getFirmwareBinaries()) {
            std::cout << "Source image: " << image.size() << "\n";
            writeImage(images, "source", image);
        }
    }
    qvk::core::stopFileLogging();
    return 0;
}
