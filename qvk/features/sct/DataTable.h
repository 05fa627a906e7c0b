#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"
#include "qvk/features/sct/SCT.h"

namespace qvk::features::sct::data_table {

// Reads one SCT data table (one page) of an ATA drive into its transport's dataBuffer:
// the latency statistics C005h (reads) and C006h (writes) of the maker's SATA drives.
class DataTable : public Feature {
public:
    explicit DataTable(std::shared_ptr<core::Device> device);
    ~DataTable() override;

    // The transport's gates, unchanged; records nothing on this object.
    virtual core::Status canRun();
    void setTableId(std::uint16_t tableId);
    core::Status readDataTable();

    // Its users call the transport's canRun and read its dataBuffer.
    SCT sct;

private:
    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::sct::data_table
