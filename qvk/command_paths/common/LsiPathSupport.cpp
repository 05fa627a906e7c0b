/*
 * Helpers the LSI paths build on: commandBlock fills a library command block from device
 * properties and an optional data buffer, callLibrary sends it through the connection's entry
 * while stamping the transaction's times, and the remaining functions bound the time-out, copy
 * outgoing data and cap the length reported back.
 */
#include "qvk/command_paths/common/LsiPathSupport.h"

#include <algorithm>

#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"

namespace qvk::command_paths::lsi {

wire::lsi::CommandBlock commandBlock(std::uint8_t commandType, std::uint8_t command,
                                     const core::PropertyMap& deviceProperties, core::Payload* data)
{
    wire::lsi::CommandBlock block;
    block.commandType = commandType;
    block.command = command;
    block.controllerId = deviceProperties.getUint32(core::properties::LSIControllerId());
    block.deviceId = deviceProperties.getUint16(core::properties::LSIDeviceId());
    // Without data, the block's size and address stay as the default-constructed block has them.
    if (data != nullptr) {
        block.dataSize = data->size();
        // The block carries the buffer's raw address, so data must stay alive and in place until
        // the library call returns.
        block.dataAddress = reinterpret_cast<std::uintptr_t>(data->data());
    }
    return block;
}

std::int32_t callLibrary(const std::shared_ptr<core::Connection>& connection, wire::lsi::CommandBlock& block,
                         core::CommandTransaction& transaction)
{
    // The stamps are taken right around the entry call, so the recorded duration covers only the
    // library's work.
    const auto start = transactionTime();
    const std::int32_t result = connections::common::lsi::callEntry(connection, block);
    recordTimes(transaction, start, transactionTime());
    return result;
}

std::uint16_t timeoutField(std::int64_t nanoseconds)
{
    // Example: a 70000-second time-out becomes 65535, while 90 seconds stays 90.
    return static_cast<std::uint16_t>(std::min<ULONG>(timeoutSeconds(nanoseconds), 0xFFFF));
}

void copyDataOut(const core::Payload& input, core::Payload& block, std::uint32_t offset, std::uint32_t length)
{
    // copyInputAt has already copied the data; the switch only chooses which warning to log.
    switch (copyInputAt(input, block, offset, length)) {
    case InputFit::longer:
        QVK_LOG_WARNING << "Not all input payload data was used. Input size = " << input.size()
                        << " and Transfer size = " << length;
        break;
    case InputFit::shorter:
        QVK_LOG_WARNING << "Input payload is smaller than command size";
        break;
    case InputFit::exact:
        break;
    }
}

std::uint32_t reportedLength(std::uint32_t reported, std::uint32_t transferLength)
{
    if (reported > transferLength) {
        QVK_LOG_WARNING << "The library reported " << reported << " bytes of data for a transfer of " << transferLength;
        // Example: 4096 bytes reported for a 512-byte transfer returns 512.
        return transferLength;
    }
    return reported;
}

} // namespace qvk::command_paths::lsi
