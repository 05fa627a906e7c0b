// Run under Wine by the Windows check: the firmware update's store-module road on Windows,
// through the product's own code. For each folder given, the store modules the trust
// check accepts; then, for a drive the built-in store serves, the mapping the chosen
// module answers and the sizes of the images it hands out.
//   marlux-store-run FOLDER...
// The first folder is searched for the drive's modules. Exit code 0 when the run ends.
#include <iostream>
#include <memory>
#include <string>

#include "qvk/core/Device.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/product_identifiers/ProductLists.h"

int main(int argc, char** argv)
{
    namespace properties = qvk::core::properties;
    if (argc < 2) {
        std::cerr << "usage: marlux-store-run FOLDER...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::cout << "Accepted in " << argv[i] << ":";
        for (const std::string& file : qvk::features::firmware_update::moduleFiles(argv[i])) {
            std::cout << " " << file.substr(file.find_last_of("/\\") + 1);
        }
        std::cout << "\n";
    }

    // A drive of the family the built-in store updates, as identification leaves it.
    auto drive = std::make_shared<qvk::core::Device>();
    drive->setBool(properties::Vorax(), true);
    drive->setString(properties::Product(),
                     std::string(qvk::features::product_identifiers::product_lists::productOfGroup(74)));
    drive->setString(properties::OEM(), qvk::constants::CUSTOMER_KELM);
    drive->setString(properties::Firmware(), "9309");
    drive->setString(properties::ModelNumber(), "K71 QDXMWTRV4417T NVME VORAX 512GB");
    qvk::core::PropertyMap parameters;
    parameters.setString(properties::AdditionalModuleDirs(), argv[1]);
    const qvk::features::firmware_update::FirmwareUpdate update(drive, parameters);
    const qvk::core::PropertyMap& mapping = update.getMappingAttributes();
    std::cout << "Mapping status: " << mapping.getUint64(properties::Status()) << "\n";
    std::cout << "Destination: " << mapping.getString(properties::Destination()) << "\n";
    std::cout << "Images:";
    for (const qvk::core::Payload& image : update.getFirmwareBinaries()) {
        std::cout << " " << image.size();
    }
    std::cout << "\n";
    return 0;
}
