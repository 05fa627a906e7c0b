/*
 * Reads one SCT data table through an owned SCT transport. The constructor fixes the data-table
 * action, the read function and one page of data. readDataTable puts the table id little-endian
 * into the first two key-page parameter bytes and sends the SCT command, so the table lands in
 * sct.dataBuffer. Without a TableId parameter it returns status 55 and sends nothing.
 */
#include "qvk/features/sct/DataTable.h"

#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::features::sct::data_table {

namespace {

constexpr std::uint16_t kDataTableAction = 5;
constexpr std::uint16_t kReadTable = 1;

core::Status invalidDataTableCommand()
{
    return core::Status(core::StatusCategory::feature, 55, "Invalid SCT Data Table command.");
}

} // namespace

DataTable::DataTable(std::shared_ptr<core::Device> device) : sct(device), device(std::move(device))
{
    sct.setActionCode(kDataTableAction);
    sct.setFunctionCode(kReadTable);
    sct.setSectors(1);
}

DataTable::~DataTable() = default;

core::Status DataTable::canRun()
{
    return sct.canRun();
}

void DataTable::setTableId(std::uint16_t tableId)
{
    parameters.setUint16(core::properties::TableId(), tableId);
}

core::Status DataTable::readDataTable()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    if (!parameters.contains(core::properties::TableId())) {
        status = invalidDataTableCommand();
    } else {
        const std::uint16_t tableId = parameters.getUint16(core::properties::TableId());
        QVK_LOG_INFO << "Table Id = " << tableId;
        // Little-endian: table 0xC005 is stored as 0x05 then 0xC0.
        sct.keyPageParameters.at(0) = static_cast<std::uint8_t>(tableId);
        sct.keyPageParameters.at(1) = static_cast<std::uint8_t>(tableId >> 8);
        status = sct.sendSCT();
    }
    return recordStatus(status);
}

} // namespace qvk::features::sct::data_table
