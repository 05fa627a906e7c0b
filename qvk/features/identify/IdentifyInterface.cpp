/*
 * Holds the device, parameters and raw payload that the identify implementations share.
 * readIdentifyData sends a command through sendCommandWithoutData and stores the transaction's
 * output payload before returning its status.
 */
#include "qvk/features/identify/IdentifyInterface.h"

#include <utility>

#include "qvk/core/Device.h"

namespace qvk::features::identify {

IdentifyInterface::IdentifyInterface(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : Feature(parameters), device(std::move(device))
{}

IdentifyInterface::~IdentifyInterface() = default;

core::Status IdentifyInterface::readIdentifyData(core::Command& command)
{
    const core::CommandTransaction transaction = device->sendCommandWithoutData(command);
    payload = transaction.outputPayload;
    return transaction.getStatus();
}

} // namespace qvk::features::identify
