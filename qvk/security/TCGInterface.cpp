/*
 * Carries TCG ComPackets to and from the drive over NVMe Security Send/Receive, ATA TRUSTED
 * SEND/RECEIVE or SCSI SECURITY PROTOCOL OUT/IN. The transport is chosen on every transfer,
 * makeSecurityCommand fills that transport's command, and IfSend and IfRecv move whole 512-byte
 * blocks once CheckTransfer accepts the buffer. TrustedCommand links this to the session layer:
 * TrustedSendSession pads and sends the session packet to the base ComID. TrustedReceiveSession
 * then polls until the TPer has a response and fetches any outstanding data, and the buffer is
 * parsed back into the session packet.
 */
#include "qvk/security/TCGInterface.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/win32/Synch.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/security/TCGContext.h"
#include "qvk/security/TCGSession.h"
#include "qvk/security/Token.h"
#include "wire/nvme/Admin.h"

namespace qvk::security {

namespace {

constexpr uint32_t BlockSize = 512;
constexpr uint8_t SessionProtocol = 0x01;
// TrustedCommand receives into at least this many bytes, even when MaxComPacketSize is smaller.
constexpr uint32_t MinimumReceiveBuffer = 65536;
// Polls are one millisecond apart, so the 5 s default allows 5000 polls.
constexpr int64_t NanosecondsPerPoll = 1'000'000;
constexpr int64_t DefaultTimeoutNs = 5'000'000'000;

// Negates the status code before looking up its system text.
std::string systemText(int32_t result)
{
    return core::getSystemErrorMessage(static_cast<uint32_t>(-result));
}

// The security command of a transport, filled for one IF-SEND (send) or IF-RECV.
std::unique_ptr<core::Command> makeSecurityCommand(SecurityTransport transport, bool send, bool dma, uint8_t protocol,
                                                   uint16_t comId, uint16_t blocks)
{
    // Example: 3 blocks give 1536 bytes.
    const uint32_t bytes = uint32_t{blocks} * BlockSize;
    switch (transport) {
    case SecurityTransport::NVMe: {
        std::unique_ptr<commands::nvme::Command> command;
        if (send) {
            command = std::make_unique<commands::nvme::SecuritySend>();
        } else {
            command = std::make_unique<commands::nvme::SecurityReceive>();
        }
        // The protocol and ComID go into their CDW10 fields; CDW11 and the transfer carry the
        // length in bytes, not blocks.
        command->submissionQueueEntry.cdw10 =
            wire::nvme::security::protocol.of(protocol) | wire::nvme::security::protocolSpecific.of(comId);
        command->submissionQueueEntry.cdw11 = bytes;
        command->transferBytes = bytes;
        return command;
    }
    case SecurityTransport::ATA: {
        std::unique_ptr<commands::ata::Command> command;
        if (send) {
            command = dma ? std::unique_ptr<commands::ata::Command>(std::make_unique<commands::ata::TrustedSendDMA>())
                          : std::make_unique<commands::ata::TrustedSend>();
        } else {
            command =
                dma ? std::unique_ptr<commands::ata::Command>(std::make_unique<commands::ata::TrustedReceiveDMA>())
                    : std::make_unique<commands::ata::TrustedReceive>();
        }
        // The count is in blocks. The ComID is split low byte to LBA mid and high byte to LBA
        // high, so 07FEh gives FEh and 07h.
        command->currentTaskFile.feature = protocol;
        commands::ata::setCount16(*command, blocks);
        command->currentTaskFile.lbaMid = static_cast<uint8_t>(comId);
        command->currentTaskFile.lbaHigh = static_cast<uint8_t>(comId >> 8);
        command->transferBlocks = blocks;
        // A zero-block receive has no data phase.
        if (!send && blocks == 0) {
            command->dataNone = true;
            command->dataIn = false;
        }
        return command;
    }
    case SecurityTransport::SCSI: {
        std::unique_ptr<commands::scsi::Command> command;
        if (send) {
            command = std::make_unique<commands::scsi::SecurityProtocolOut>();
        } else {
            command = std::make_unique<commands::scsi::SecurityProtocolIn>();
        }
        // The ComID goes big-endian into CDB bytes 2-3, so 07FEh gives 07h then FEh.
        command->cdb.at(1) = protocol;
        command->cdb.at(2) = static_cast<uint8_t>(comId >> 8);
        command->cdb.at(3) = static_cast<uint8_t>(comId);
        command->cdb.at(4) = 0; // INC_512 clear: the length counts bytes
        command->setSecurityProtocolTransferLength(bytes);
        return command;
    }
    case SecurityTransport::None:
        break;
    }
    // CheckTransfer refuses SecurityTransport::None before any command is built.
    return nullptr;
}

} // namespace

SecurityTransport SelectSecurityTransport(const core::Device& device)
{
    // NVMe is used only when there is no MSFT NVMe command path; otherwise the device falls
    // through to ATA or SCSI. When several sets are supported, NVMe comes before ATA and ATA
    // before SCSI.
    if (device.supportsCommandSet(constants::COMMAND_SET_NVME) &&
        !device.getCommandPath(constants::COMMAND_PATH_NVME_MSFT)) {
        return SecurityTransport::NVMe;
    }
    if (device.supportsCommandSet(constants::COMMAND_SET_ATA)) {
        return SecurityTransport::ATA;
    }
    if (device.supportsCommandSet(constants::COMMAND_SET_SCSI)) {
        return SecurityTransport::SCSI;
    }
    return SecurityTransport::None;
}

// Names the command set of a transport, as used for lookups in device.commandSets.
std::string SecurityCommandSet(SecurityTransport transport)
{
    switch (transport) {
    case SecurityTransport::NVMe:
        return constants::COMMAND_SET_NVME;
    case SecurityTransport::ATA:
        return constants::COMMAND_SET_ATA;
    case SecurityTransport::SCSI:
        return constants::COMMAND_SET_SCSI;
    case SecurityTransport::None:
        break;
    }
    return "";
}

int32_t TCGInterface::CheckTransfer(const uint8_t* data, uint32_t size, uint16_t blocks, const char* command,
                                    SecurityTransport& transport) const
{
    // The transport is chosen anew on each transfer and handed back through transport.
    transport = device == nullptr ? SecurityTransport::None : SelectSecurityTransport(*device);
    if (transport == SecurityTransport::None) {
        return core::status::commandSetNotSupported().code();
    }
    // A null buffer is accepted only for zero blocks; otherwise size must cover blocks * 512 (2
    // blocks need 1024 bytes). A refusal returns a status code and sends nothing.
    if ((data == nullptr && blocks != 0) || size < uint32_t{blocks} * BlockSize) {
        QVK_LOG_ERROR << command << " of " << blocks << " blocks with a buffer of " << size << " bytes";
        return core::status::invalidArguments().code();
    }
    return 0;
}

int32_t TCGInterface::IfSend(const uint8_t* data, uint32_t dataSize, uint16_t comId, uint16_t blocks)
{
    QVK_SCOPE_TRACE();
    SecurityTransport transport = SecurityTransport::None;
    if (const int32_t refused = CheckTransfer(data, dataSize, blocks, "IF-SEND", transport); refused != 0) {
        return refused;
    }
    // Only blocks * 512 bytes are sent, even when dataSize is larger, and the protocol is always
    // 01h.
    const uint32_t bytes = uint32_t{blocks} * BlockSize;
    const std::unique_ptr<core::Command> command =
        makeSecurityCommand(transport, true, ataSendDma, SessionProtocol, comId, blocks);
    core::Payload payload(data, bytes);
    return device->sendCommand(*command, payload).getStatus().code();
}

int32_t TCGInterface::IfRecv(uint8_t* buffer, uint32_t capacity, uint8_t protocol, uint16_t comId, uint16_t blocks)
{
    QVK_SCOPE_TRACE();
    SecurityTransport transport = SecurityTransport::None;
    if (const int32_t refused = CheckTransfer(buffer, capacity, blocks, "IF-RECV", transport); refused != 0) {
        return refused;
    }
    const uint32_t bytes = uint32_t{blocks} * BlockSize;
    const std::unique_ptr<core::Command> command =
        makeSecurityCommand(transport, false, ataReceiveDma, protocol, comId, blocks);
    // Nothing is sent to the drive; its answer comes back in the transaction's output payload.
    const core::CommandTransaction transaction = device->sendCommandWithoutData(*command);
    const int32_t result = transaction.getStatus().code();
    if (result == 0 && bytes != 0) {
        // Example: a one-block read that returns 300 bytes copies those 300 and zeroes bytes
        // 300-511. Bytes past blocks * 512 are not touched, and on a failed status the buffer is
        // left as it was.
        const uint32_t returned = std::min(transaction.outputPayload.size(), bytes);
        if (returned != 0) {
            std::memcpy(buffer, transaction.outputPayload.data(), returned);
        }
        // Never let earlier buffer contents pass for response bytes.
        std::memset(buffer + returned, 0, bytes - returned);
    }
    return result;
}

uint64_t TCGInterface::PollLimit() const
{
    // The timeout of the chosen transport's command path is turned into 1 ms polls, at least 1: 5
    // s gives 5000, and under 1 ms gives 1. Without that set or path, the 5 s default stands.
    int64_t timeoutNs = DefaultTimeoutNs;
    const auto set = device->commandSets.find(SecurityCommandSet(SelectSecurityTransport(*device)));
    if (set != device->commandSets.end()) {
        if (const auto path = device->getCommandPath(set->second)) {
            timeoutNs = path->getTimeoutNs();
        }
    }
    return static_cast<uint64_t>(std::max<int64_t>(1, timeoutNs / NanosecondsPerPoll));
}

bool TCGInterface::TrustedSendSession(TCGSession& session)
{
    TCGPacket* packet = session.packet;
    if (packet == nullptr) {
        QVK_LOG_ERROR << "No packet to send";
        return false;
    }
    // A request that overflowed while it was being built is never sent.
    if (packet->AppendFailed()) {
        QVK_LOG_ERROR << "The request did not fit its packet and is not sent";
        return false;
    }
    // The ComID is resolved from Level 0 at first use and is negative when no SSC descriptor was
    // found.
    const int32_t comId = context->ResolveBaseComID();
    if (comId < 0) {
        QVK_LOG_ERROR << "No base ComID: Level 0 discovery found no security subsystem class";
        return false;
    }
    uint32_t length = wire::loadBe32(packet->comPacket().length);
    // Padding raises the ComPacket and Packet lengths by the same amount: a length of 45 gets 3
    // bytes and becomes 48.
    if (padTo4 && length % 4 != 0) {
        const uint32_t padding = 4 - length % 4;
        length += padding;
        wire::storeBe32(packet->comPacket().length, length);
        wire::storeBe32(packet->packet().length, wire::loadBe32(packet->packet().length) + padding);
    }
    // The ComPacket length excludes its own header, so the header is added back before rounding
    // up: a total of 600 bytes needs 2 blocks.
    const uint64_t total = uint64_t{length} + sizeof(ComPacketHeader);
    const uint64_t blocks = (total + BlockSize - 1) / BlockSize;
    // IfSend takes the block count as 16 bits.
    if (blocks > UINT16_MAX) {
        QVK_LOG_ERROR << "A ComPacket of " << total << " bytes is too long to send";
        return false;
    }
    core::Payload buffer(static_cast<uint32_t>(blocks * BlockSize));
    QVK_LOG_INFO << "IFSEND\n" << packet->Dump();
    // Copies up to total bytes of the packet image into the block-rounded buffer.
    packet->CopyHeaders(buffer.data(), static_cast<uint32_t>(total));
    const int32_t result =
        IfSend(buffer.data(), buffer.size(), static_cast<uint16_t>(comId), static_cast<uint16_t>(blocks));
    if (result != 0) {
        QVK_LOG_ERROR << "OS error executing IFSEND command, OSError = " << systemText(result);
        return false;
    }
    QVK_LOG_INFO << "IFSEND completed successfully";
    return true;
}

bool TCGInterface::TrustedReceiveSession(TCGSession&, uint8_t* buffer, uint32_t capacity)
{
    const int32_t comId = context->ResolveBaseComID();
    // The first read needs at least one block; this also keeps capacity - offset below from
    // wrapping.
    if (buffer == nullptr || capacity < BlockSize || comId < 0) {
        QVK_LOG_ERROR << "No receive buffer or no base ComID for IFRECV";
        return false;
    }
    const uint16_t baseComId = static_cast<uint16_t>(comId);
    int32_t result = IfRecv(buffer, capacity, SessionProtocol, baseComId, 1);
    // OutstandingData sits at byte 8 and Length at byte 16 of the ComPacket header, both
    // big-endian.
    const auto outstandingData = [buffer] { return wire::loadBe32(buffer + 8); };
    const auto length = [buffer] { return wire::loadBe32(buffer + 16); };
    const uint64_t limit = PollLimit();
    uint64_t polls = 0;
    // OutstandingData 1 with Length 0: the TPer is still working on the response.
    while (result == 0 && outstandingData() == 1 && length() == 0) {
        if (polls == limit) {
            QVK_LOG_ERROR << "The TPer had no response ready after " << polls << " polls";
            return false;
        }
        Sleep(1);
        ++polls;
        result = IfRecv(buffer, capacity, SessionProtocol, baseComId, 1);
    }
    const uint32_t firstLength = length();
    const uint32_t outstanding = outstandingData();
    // These fields are read from whatever the buffer holds after the last read; neither being set
    // leaves nothing to fetch.
    if (firstLength == 0 && outstanding == 0) {
        QVK_LOG_ERROR << "Empty packet detected. Length: " << firstLength << ". OutstandingData: " << outstanding;
        return false;
    }
    if (result != 0) {
        QVK_LOG_ERROR << "OS error executing IFRECV command, OSError = " << systemText(result);
        return false;
    }
    // The request the buffer was filled with must not pass for response bytes.
    const core::LogSite site = QVK_LOG_SITE();
    // Zeroes from end to capacity. end never exceeds capacity, because capacity holds at least one
    // block and the check before the second read bounds the rest.
    const auto received = [buffer, capacity, &site](uint64_t end) {
        std::memset(buffer + end, 0, capacity - end);
        QVK_LOG_AT(site, info) << "IFRECV completed successfully";
        return true;
    };
    // The whole response fit in the first block.
    if (outstanding == 0) {
        return received(BlockSize);
    }
    // The rest follows the first block when the first block carried part of the
    // response, else it replaces it.
    const uint32_t offset = firstLength != 0 ? BlockSize : 0;
    // Example: a firstLength of 400 and OutstandingData of 1500 read ceil(1500 / 512) = 3 blocks
    // at offset 512, ending at byte 2048.
    const uint64_t blocks = (uint64_t{outstanding} + BlockSize - 1) / BlockSize;
    if (blocks > UINT16_MAX || blocks * BlockSize > capacity - offset) {
        QVK_LOG_ERROR << "OutstandingData of " << outstanding << " bytes does not fit the " << capacity - offset
                      << " bytes left in the receive buffer";
        return false;
    }
    const int32_t rest =
        IfRecv(buffer + offset, capacity - offset, SessionProtocol, baseComId, static_cast<uint16_t>(blocks));
    if (rest != 0) {
        QVK_LOG_ERROR << "OS error executing IFRECV command to read remaining data, OSError = " << systemText(rest);
        return false;
    }
    return received(offset + blocks * BlockSize);
}

bool TCGInterface::TrustedCommand(TCGSession& session)
{
    if (!TrustedSendSession(session)) {
        return false;
    }
    const uint32_t maxComPacketSize = context->properties.GetMaxComPacketSize();
    // With the 2048 default the receive buffer is 65536 bytes; it is never smaller.
    core::Payload receive(std::max(maxComPacketSize, MinimumReceiveBuffer));
    // The request headers are copied in first, and TrustedReceiveSession overwrites them with the
    // response and zeroes whatever the response did not fill.
    session.packet->CopyHeaders(receive.data(), maxComPacketSize);
    const bool received = TrustedReceiveSession(session, receive.data(), receive.size());
    // The buffer is parsed back into the session packet whether or not the receive succeeded, so
    // session.packet always reflects the buffer.
    session.packet->BuildHeaders(receive.data(), maxComPacketSize, maxComPacketSize);
    if (received) {
        QVK_LOG_INFO << "IFRECV\n" << session.packet->Dump();
    } else {
        QVK_LOG_ERROR << "TrustedReceiveSession Failed";
    }
    return received;
}

} // namespace qvk::security
