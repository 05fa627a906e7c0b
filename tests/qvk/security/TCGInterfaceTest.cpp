// The security transport through the real command paths and drivers: which command each
// storage stack gets, what it carries, the ComPacket padding, and every branch of the
// response poll.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Scsi.h"
#include "qvk/core/Command.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Payload.h"
#include "qvk/security/TCGContext.h"
#include "qvk/security/TCGInterface.h"
#include "qvk/security/TCGSession.h"
#include "qvk/security/Token.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecurityStacks.h"

namespace {

using namespace qvk::security;
using marlux::testing::SecurityMachine;
using marlux::testing::SecurityStack;
using marlux::testing::SecurityTap;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t BaseComId = 0x1001;

// Answers each IF-RECV with the next scripted reply; takes every IF-SEND.
class ScriptedSecurity : public platform::sim::SecurityProtocolDevice {
public:
    platform::sim::SecurityResult securityProtocolOut(BYTE, WORD, const std::vector<BYTE>&) override
    {
        return platform::sim::SecurityResult::Ok;
    }
    platform::sim::SecurityResult securityProtocolIn(BYTE, WORD, DWORD allocationLength,
                                                     std::vector<BYTE>& data) override
    {
        if (!replies.empty()) {
            data = replies.front();
            replies.pop_front();
        }
        if (data.size() > allocationLength) {
            data.resize(allocationLength);
        }
        return platform::sim::SecurityResult::Ok;
    }

    std::deque<Bytes> replies;
};

// A ComPacket header with the given OutstandingData and Length, then marker bytes.
Bytes reply(uint32_t outstandingData, uint32_t length, uint8_t marker = 0, uint32_t size = 20)
{
    Bytes bytes(size, marker);
    std::fill(bytes.begin(), bytes.begin() + 20, 0);
    wire::storeBe16(bytes.data() + 4, BaseComId);
    wire::storeBe32(bytes.data() + 8, outstandingData);
    wire::storeBe32(bytes.data() + 16, length);
    return bytes;
}

// The names of the commands the device sent, oldest first.
std::vector<std::string> commandsSent(const qvk::core::Device& device)
{
    std::vector<std::string> names;
    for (const auto& transaction : device.history.getEntries()) {
        names.push_back(transaction.getCommand() == nullptr ? "" : transaction.getCommand()->getName());
    }
    return names;
}

// Every stack's drive answers from one script, and what reaches its security subsystem
// is recorded.
class TCGInterfaceTest : public ::testing::Test {
protected:
    SecurityMachine machine;
    std::shared_ptr<ScriptedSecurity> script = std::make_shared<ScriptedSecurity>();
    std::shared_ptr<SecurityTap> tap = attachScript(SecurityStack::MakerNvme);
    std::shared_ptr<qvk::core::Device> drive = machine.device(SecurityStack::MakerNvme);
    std::shared_ptr<TCGContext> context = std::make_shared<TCGContext>();
    TCGInterface transport{drive.get(), context};
    TCGSession session;
    qvk::core::Payload buffer{65536};

    void SetUp() override { context->baseComID = BaseComId; }

    std::shared_ptr<SecurityTap> attachScript(SecurityStack stack)
    {
        auto recorder = std::make_shared<SecurityTap>(script);
        machine.attach(stack, recorder);
        return recorder;
    }
    bool receive() { return transport.TrustedReceiveSession(session, buffer.data(), buffer.size()); }
    const std::vector<SecurityTap::Call>& carried() const { return tap->calls; }
};

TEST_F(TCGInterfaceTest, EachStorageStackGetsItsSecurityCommand)
{
    const struct {
        SecurityStack stack;
        bool dma;
        const char* receiveName;
        const char* sendName;
    } cases[] = {
        {SecurityStack::MakerNvme, false, "SecurityReceive", "SecuritySend"},
        // The inbox NVMe driver passes security commands only as SCSI.
        {SecurityStack::InboxNvme, false, "SecurityProtocolIn", "SecurityProtocolOut"},
        {SecurityStack::Ata, false, "TrustedReceive", "TrustedSend"},
        {SecurityStack::Ata, true, "TrustedReceiveDMA", "TrustedSendDMA"},
        {SecurityStack::AtaThroughSat, false, "TrustedReceive", "TrustedSend"},
        {SecurityStack::ScsiToAta, false, "SecurityProtocolIn", "SecurityProtocolOut"},
        {SecurityStack::Scsi, false, "SecurityProtocolIn", "SecurityProtocolOut"},
    };
    for (const auto& entry : cases) {
        const auto recorder = attachScript(entry.stack);
        const auto target = machine.device(entry.stack);
        TCGInterface interface(target.get(), context);
        interface.ataReceiveDma = entry.dma;
        interface.ataSendDma = entry.dma;
        Bytes received(1024, 0);
        const Bytes data(1024, 0x5A);
        const char* stack = marlux::testing::stackName(entry.stack);
        EXPECT_EQ(interface.IfRecv(received.data(), 1024, 0xEE, 0x0203, 2), 0) << stack;
        EXPECT_EQ(interface.IfSend(data.data(), 1024, 0x0405, 2), 0) << stack;
        EXPECT_EQ(commandsSent(*target), (std::vector<std::string>{entry.receiveName, entry.sendName})) << stack;
        const auto& calls = recorder->calls;
        ASSERT_EQ(calls.size(), 2u) << stack;
        EXPECT_FALSE(calls[0].send);
        EXPECT_EQ(calls[0].protocol, 0xEE) << stack;
        EXPECT_EQ(calls[0].spSpecific, 0x0203) << stack;
        EXPECT_EQ(calls[0].length, 1024u) << stack;
        EXPECT_TRUE(calls[1].send);
        EXPECT_EQ(calls[1].protocol, 0x01) << stack; // IF-SEND is always protocol 01h
        EXPECT_EQ(calls[1].spSpecific, 0x0405) << stack;
        EXPECT_EQ(calls[1].data, Bytes(1024, 0x5A)) << stack;
    }
}

TEST_F(TCGInterfaceTest, TheStackChoiceFollowsCommandSetsAndTheInboxNvmePath)
{
    const auto device = std::make_shared<qvk::core::Device>();
    EXPECT_EQ(SelectSecurityTransport(*device), SecurityTransport::None);
    device->setCommandSet("SCSI", "scsi::msft");
    EXPECT_EQ(SelectSecurityTransport(*device), SecurityTransport::SCSI);
    device->setCommandSet("ATA", "ata::scsi_msft"); // a SATA drive behind SCSI translation
    EXPECT_EQ(SelectSecurityTransport(*device), SecurityTransport::ATA);
    device->setCommandSet("NVME", "nvme::pqv");
    EXPECT_EQ(SelectSecurityTransport(*device), SecurityTransport::NVMe);
    device->addCommandPath(machine.device(SecurityStack::InboxNvmeWithoutScsi)->getCommandPath("nvme::msft"));
    EXPECT_EQ(SelectSecurityTransport(*device), SecurityTransport::ATA);

    // Without a SCSI path the inbox NVMe driver offers no way: nothing is sent.
    const auto recorder = attachScript(SecurityStack::InboxNvmeWithoutScsi);
    const auto inbox = machine.device(SecurityStack::InboxNvmeWithoutScsi);
    TCGInterface interface(inbox.get(), context);
    Bytes data(512, 0);
    EXPECT_EQ(interface.IfRecv(data.data(), 512, 0x01, 0x0001, 1), 35);
    EXPECT_EQ(interface.IfSend(data.data(), 512, BaseComId, 1), 35);
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_TRUE(commandsSent(*inbox).empty());
}

// TRUSTED SEND and RECEIVE count 512-byte blocks whatever the drive's sector size, on the
// ATA port and through the SCSI translation layer alike.
TEST(TCGInterfaceSectorTest, TrustedBlocksAre512BytesOnADriveOf4096ByteSectors)
{
    SecurityMachine machine(marlux::testing::tperProfileText(TCG_PROFILE_DIR, "supported"), 4096);
    const auto context = std::make_shared<TCGContext>();
    Bytes list(1024, 0xFF);
    for (const SecurityStack stack : {SecurityStack::Ata, SecurityStack::AtaThroughSat}) {
        const auto device = machine.device(stack, 4096);
        TCGInterface interface(device.get(), context);
        machine.machine->clearRequests();
        ASSERT_EQ(interface.IfRecv(list.data(), 1024, 0x00, 0x0000, 2), 0);
        EXPECT_EQ(list[7], 3); // the protocol list: 00h, 01h, 02h
        EXPECT_EQ(list[11], 0);
        ULONG length = 0;
        for (const auto& request : machine.machine->requests()) {
            if (request.code == IOCTL_ATA_PASS_THROUGH_DIRECT) {
                ATA_PASS_THROUGH_DIRECT block{};
                std::memcpy(&block, request.input.data(), std::min(sizeof(block), request.input.size()));
                length = block.DataTransferLength;
            } else if (request.code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
                SCSI_PASS_THROUGH_DIRECT block{};
                std::memcpy(&block, request.input.data(), std::min(sizeof(block), request.input.size()));
                length = block.DataTransferLength;
            }
        }
        EXPECT_EQ(length, 1024u) << marlux::testing::stackName(stack);
    }
}

TEST_F(TCGInterfaceTest, ReceiveAndSendStayWithinTheirBuffers)
{
    const auto recorder = attachScript(SecurityStack::Ata);
    const auto ata = machine.device(SecurityStack::Ata);
    TCGInterface interface(ata.get(), context);
    // A TRUSTED RECEIVE of no blocks carries no data.
    EXPECT_EQ(interface.IfRecv(buffer.data(), 0, 0x00, 0x0000, 0), 0);
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].length, 0u);

    // Blocks beyond the buffer or the data are refused before anything is sent.
    EXPECT_EQ(interface.IfRecv(buffer.data(), 1023, 0x01, 0x0001, 2), 36);
    EXPECT_EQ(interface.IfSend(buffer.data(), 511, BaseComId, 1), 36);
    EXPECT_EQ(recorder->calls.size(), 1u);

    // What the device did not return reads as zeros, not as the buffer's old bytes.
    script->replies.push_back(Bytes(10, 0x77));
    std::fill(buffer.data(), buffer.data() + 512, 0xEE);
    EXPECT_EQ(interface.IfRecv(buffer.data(), 512, 0x01, 0x0001, 1), 0);
    EXPECT_EQ(buffer.data()[9], 0x77);
    EXPECT_EQ(buffer.data()[10], 0x00);
    EXPECT_EQ(buffer.data()[511], 0x00);
}

TEST_F(TCGInterfaceTest, AComPacketIsPaddedToFourBytesAndSentInWholeBlocks)
{
    const struct {
        uint32_t length;
        uint32_t sentLength;
        uint32_t blocks;
    } cases[] = {{25, 28, 1}, {28, 28, 1}, {492, 492, 1}, {496, 496, 2}};
    for (const auto& entry : cases) {
        TCGPacket packet(2048);
        packet.Reset(2048);
        wire::storeBe32(packet.comPacket().length, entry.length);
        wire::storeBe32(packet.packet().length, entry.length - 24);
        session.packet = &packet;
        tap->calls.clear();
        ASSERT_TRUE(transport.TrustedSendSession(session));
        ASSERT_EQ(carried().size(), 1u);
        const Bytes& sent = carried()[0].data;
        EXPECT_EQ(sent.size(), entry.blocks * 512u);
        EXPECT_EQ(carried()[0].spSpecific, BaseComId);
        EXPECT_EQ(wire::loadBe32(sent.data() + 16), entry.sentLength);
        EXPECT_EQ(wire::loadBe32(sent.data() + 40), entry.sentLength - 24);
    }
}

TEST_F(TCGInterfaceTest, AnIncompleteRequestOrAnUnknownComIdIsNotSent)
{
    marlux::testing::LogCapture log;
    TCGPacket packet(2048);
    packet.Reset(2048);
    session.packet = &packet;
    const Bytes tooLong(4000, 1);
    packet.AppendBytes(tooLong.data(), 4000);
    EXPECT_FALSE(transport.TrustedSendSession(session));
    EXPECT_EQ(log.withMessage("The request did not fit its packet and is not sent").size(), 1u);

    packet.Reset(2048);
    context->baseComID = -1; // and discovery found no SSC to read it from
    EXPECT_FALSE(transport.TrustedSendSession(session));
    EXPECT_TRUE(carried().empty());
}

TEST_F(TCGInterfaceTest, TheReceivePollsWhileTheTperIsStillWorking)
{
    script->replies = {reply(1, 0), reply(1, 0), reply(1, 0), reply(0, 60, 0xAB, 80)};
    EXPECT_TRUE(receive());
    EXPECT_EQ(carried().size(), 4u);
    EXPECT_EQ(buffer.data()[79], 0xAB);
    EXPECT_EQ(buffer.data()[80], 0x00);
}

TEST_F(TCGInterfaceTest, ThePollEndsWithTheCommandPathsTimeOut)
{
    marlux::testing::LogCapture log;
    drive->getCommandPath("nvme::pqv")->setTimeoutNs(20'000'000);
    for (int i = 0; i < 100; ++i) {
        script->replies.push_back(reply(1, 0));
    }
    EXPECT_FALSE(receive());
    EXPECT_EQ(carried().size(), 21u);
    EXPECT_EQ(log.withMessage("The TPer had no response ready after 20 polls").size(), 1u);
}

TEST_F(TCGInterfaceTest, OutstandingDataIsReadIntoTheBufferOrAfterTheFirstBlock)
{
    // The header alone: the whole response is read again from the start.
    script->replies = {reply(1000, 0), reply(0, 980, 0xC1, 1000)};
    EXPECT_TRUE(receive());
    ASSERT_EQ(carried().size(), 2u);
    EXPECT_EQ(carried()[1].length, 1024u);
    EXPECT_EQ(wire::loadBe32(buffer.data() + 16), 980u);
    EXPECT_EQ(buffer.data()[999], 0xC1);
    EXPECT_EQ(buffer.data()[1000], 0x00);

    // Part of the response came with the first block: the rest follows it.
    tap->calls.clear();
    script->replies = {reply(600, 48, 0xD1, 512), Bytes(600, 0xD2)};
    EXPECT_TRUE(receive());
    ASSERT_EQ(carried().size(), 2u);
    EXPECT_EQ(carried()[1].length, 1024u);
    EXPECT_EQ(buffer.data()[511], 0xD1);
    EXPECT_EQ(buffer.data()[512], 0xD2);
    EXPECT_EQ(buffer.data()[1111], 0xD2);
    EXPECT_EQ(buffer.data()[1112], 0x00);
}

TEST_F(TCGInterfaceTest, OutstandingDataBeyondTheBufferIsRefused)
{
    marlux::testing::LogCapture log;
    script->replies = {reply(65537, 0)};
    EXPECT_FALSE(receive());
    EXPECT_EQ(carried().size(), 1u);
    EXPECT_EQ(log.withMessage("OutstandingData of 65537 bytes does not fit the 65536 bytes left in the receive buffer")
                  .size(),
              1u);
    // After a first block that carried data, 512 bytes less are left.
    script->replies = {reply(65025, 16)};
    EXPECT_FALSE(receive());
    EXPECT_EQ(carried().size(), 2u);
    script->replies = {reply(65024, 16)};
    EXPECT_TRUE(receive());
    EXPECT_EQ(carried().size(), 4u);
}

TEST_F(TCGInterfaceTest, AnEmptyResponseOrAFailedReceiveIsAFailure)
{
    marlux::testing::LogCapture log;
    script->replies = {reply(0, 0)};
    EXPECT_FALSE(receive());
    EXPECT_EQ(log.withMessage("Empty packet detected. Length: 0. OutstandingData: 0").size(), 1u);

    // All zeros in the buffer: empty, even though the command itself failed.
    std::fill(buffer.data(), buffer.data() + buffer.size(), 0);
    machine.failControls(SecurityStack::MakerNvme, 0);
    EXPECT_FALSE(receive());
    EXPECT_EQ(log.withMessage("Empty packet detected. Length: 0. OutstandingData: 0").size(), 2u);

    // The buffer still holds the request: the failure is the transport's.
    wire::storeBe32(buffer.data() + 16, 36);
    machine.failControls(SecurityStack::MakerNvme, 0);
    EXPECT_FALSE(receive());
    EXPECT_EQ(log.withMessage("OS error executing IFRECV command, OSError = ").size(), 1u);

    // The first block arrives, the read of the rest fails in the transport.
    script->replies = {reply(600, 48)};
    machine.failControls(SecurityStack::MakerNvme, 1);
    EXPECT_FALSE(receive());
    EXPECT_EQ(log.withMessage("OS error executing IFRECV command to read remaining data, OSError = ").size(), 1u);
}

} // namespace

// A protocol or ComID the TPer does not take is each protocol's refusal (ABRT, ILLEGAL
// REQUEST, Invalid Field in Command), a failure to the transport; the drive answers on.
TEST(TCGInterfaceRefusalTest, WhatTheTperRefusesFailsOnEveryStack)
{
    const SecurityMachine machine(marlux::testing::tperProfileText(TCG_PROFILE_DIR, "supported"));
    const auto context = std::make_shared<TCGContext>();
    for (const SecurityStack stack : marlux::testing::everySecurityStack) {
        const auto device = machine.device(stack);
        TCGInterface interface(device.get(), context);
        const char* name = marlux::testing::stackName(stack);
        Bytes data(512, 0);
        EXPECT_NE(interface.IfRecv(data.data(), 512, 0x07, 0x0000, 1), 0) << name;
        EXPECT_NE(interface.IfSend(data.data(), 512, 0x0BAD, 1), 0) << name;
        EXPECT_EQ(interface.IfRecv(data.data(), 512, 0x00, 0x0000, 1), 0) << name;
        EXPECT_EQ(data[7], 3) << name;
    }
}
