/*
 * Provides the members every SMART implementation shares. setIncludeNVMeSmartHealthLog stores the
 * health log switch in parameters, where NVMeSMART reads it. getFilteredSmartAttributes and
 * getSmartAttribute both start from a fresh getSmartAttributes result. Each call therefore decodes
 * again and returns records the caller owns.
 */
#include "qvk/features/smart/SMARTInterface.h"

#include <utility>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"

namespace qvk::features::smart {

namespace {

constexpr char kPropertyNotFound[] = "Property not found";

} // namespace

SMARTInterface::SMARTInterface(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

SMARTInterface::~SMARTInterface() = default;

void SMARTInterface::setIncludeNVMeSmartHealthLog(bool value)
{
    parameters.setBool(core::properties::IncludeNVMeSmartHealthLog(), value);
}

// Records are trimmed in place.
SmartAttributes SMARTInterface::getFilteredSmartAttributes(const core::PropertyMap& columns)
{
    SmartAttributes records = getSmartAttributes();
    if (columns.empty()) {
        return records;
    }
    for (const auto& record : records) {
        // Keys are collected first and removed afterwards, so the loop never erases from the map
        // it is walking.
        std::vector<std::string> unwanted;
        for (const auto& entry : record->values) {
            if (!columns.contains(entry.second.getKey())) {
                unwanted.push_back(entry.second.getKey());
            }
        }
        for (const std::string& key : unwanted) {
            record->values.remove(key);
        }
        for (const auto& entry : columns) {
            const core::Property& column = entry.second;
            if (!record->values.contains(column.getKey())) {
                // A missing column is added as a string column with the requested key and display
                // name, whatever type the requested column had.
                record->setString(
                    core::Property(column.getKey(), column.getDisplayName(), core::property_types::string()),
                    kPropertyNotFound);
            }
        }
    }
    return records;
}

std::unique_ptr<SmartAttribute> SMARTInterface::getSmartAttribute(const std::string& id)
{
    const SmartAttributes records = getSmartAttributes();
    for (const auto& record : records) {
        if (record->values.getString(core::properties::ID()) == id) {
            // Returns a copy, because the list that holds the match is destroyed on return.
            return std::make_unique<SmartAttribute>(*record);
        }
    }
    return nullptr;
}

} // namespace qvk::features::smart
