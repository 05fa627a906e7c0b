#include "platform/sim/drivers/ScmPassThroughDriver.h"

#include <cstddef>
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/FmiModule.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "wire/Endian.h"
#include "wire/Layout.h"

namespace platform::sim {

namespace {

constexpr std::size_t headerSize = offsetof(SCM_PD_PASSTHROUGH_INPUT, Data);
constexpr std::size_t callHeader = offsetof(wire::fmi::DsmInput, command);
constexpr std::size_t registerBytes = sizeof(wire::fmi::MailboxCommand);
constexpr std::size_t statusBytes = sizeof(wire::fmi::StatusRegister);
constexpr std::size_t answerHeader = offsetof(wire::fmi::DsmOutputHeader, status);

} // namespace

ScmPassThroughDriver::ScmPassThroughDriver(std::shared_ptr<Device> module) : module_(std::move(module)) {}

std::shared_ptr<Driver> ScmPassThroughDriver::load(const JsonReader& description, Machine& machine)
{
    auto module = endpointDevice(description, "device", machine);
    if (dynamic_cast<FmiModule*>(module.get()) == nullptr) {
        description.fail("device", "the storage-class-memory driver serves NVDIMM modules");
    }
    return std::make_shared<ScmPassThroughDriver>(std::move(module));
}

void ScmPassThroughDriver::save(JsonWriter& out) const
{
    out.set("device", module_->id());
}

void ScmPassThroughDriver::injectMethodStatus(WORD general, WORD extended, unsigned count)
{
    injectedGeneral_ = general;
    injectedExtended_ = extended;
    injectedCount_ = count;
}

DWORD ScmPassThroughDriver::control(IoRequest& request)
{
    return request.code == IOCTL_SCM_PD_PASSTHROUGH ? passThrough(request) : ERROR_INVALID_FUNCTION;
}

DWORD ScmPassThroughDriver::passThrough(IoRequest& request)
{
    SCM_PD_PASSTHROUGH_INPUT header;
    if (!request.readInput(header) || header.Version != sizeof(SCM_PD_PASSTHROUGH_INPUT) || header.Size < headerSize ||
        header.Size > request.input.size() || header.DataSize > header.Size - headerSize ||
        !(header.ProtocolGuid == GUID_SCM_PD_PASSTHROUGH_INVDIMM)) {
        return ERROR_INVALID_PARAMETER;
    }
    // The answer: the header, the method's status and output length, its output.
    const auto answer = [&request, &header](WORD general, WORD extended, const FmiResult* result) {
        const std::size_t output = result == nullptr ? 0 : statusBytes + result->output.size();
        SCM_PD_PASSTHROUGH_OUTPUT out{};
        out.Version = sizeof(SCM_PD_PASSTHROUGH_OUTPUT);
        out.Size = static_cast<DWORD>(headerSize + answerHeader + output);
        out.ProtocolGuid = header.ProtocolGuid;
        out.DataSize = static_cast<DWORD>(answerHeader + output);
        if (request.output.size() < out.Size) {
            return static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        }
        wire::fmi::DsmOutputHeader method;
        method.generalStatus = general;
        method.extendedStatus = extended;
        method.outputDataLength = static_cast<std::uint32_t>(output);
        request.writeOutput(0, &out, headerSize);
        request.writeOutput(headerSize, &method, answerHeader);
        if (result != nullptr) {
            request.writeOutput(headerSize + answerHeader, result->status);
            if (!result->output.empty()) {
                request.writeOutput(headerSize + answerHeader + statusBytes, result->output.data(),
                                    result->output.size());
            }
        }
        request.bytesReturned = out.Size;
        return static_cast<DWORD>(ERROR_SUCCESS);
    };

    if (injectedCount_ > 0) {
        --injectedCount_;
        return answer(injectedGeneral_, injectedExtended_, nullptr);
    }
    // The call: function, parameter length, the mailbox command register and its input.
    const BYTE* call = request.input.data() + headerSize;
    if (header.DataSize < callHeader + registerBytes) {
        return answer(invalidInputParameters, 0, nullptr);
    }
    const auto function = static_cast<DWORD>(wire::loadLittleEndian(call, 4));
    const auto parameters = static_cast<DWORD>(wire::loadLittleEndian(call + 4, 4));
    FmiCommand command;
    std::memcpy(&command.command, call + callHeader, registerBytes);
    if (parameters < registerBytes || parameters > header.DataSize - callHeader ||
        function != (DWORD{command.command.subOpcode} << 8 | command.command.opcode)) {
        return answer(invalidInputParameters, 0, nullptr);
    }
    command.input = std::span<const BYTE>(call + callHeader + registerBytes, parameters - registerBytes);
    const FmiResult result = dynamic_cast<FmiModule&>(*module_).execute(command, request);
    return answer(0, 0, &result);
}

} // namespace platform::sim
