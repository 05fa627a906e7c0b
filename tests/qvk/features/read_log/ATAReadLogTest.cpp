// READ LOG EXT on the simulated SATA drive: chunking, page numbers, and what a failed
// chunk leaves behind.
#include "qvk/features/read_log/ATAReadLog.h"

#include <cstdint>
#include <vector>

#include "qvk/core/StatusCodes.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "wire/ata/Command.h"

namespace {

using marlux::testing::ReceivedAta;
using qvk::features::read_log::ATAReadLog;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// The command code every chunk must carry; chunks() checks each recorded command after the opening
// two against it.
constexpr BYTE kReadLogExt = wire::ata::command::readLogExt;
// A log address that holds nothing until giveLog fills it.
constexpr BYTE kVendorLog = 0xB8;

class ATAReadLogTest : public marlux::testing::AtaFeatureStack {
protected:
    // A vendor log of pages whose every byte holds its page number's low byte.
    void giveLog(BYTE address, std::uint32_t pages)
    {
        // The drive's logs are changed inside machine->act, like other drive state. In a
        // three-page log, for example, page 2 is 512 bytes of 0x02.
        machine->act([&](platform::sim::DeviceEffects&) {
            std::vector<BYTE> data(pages * 512);
            for (std::uint32_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<BYTE>(i / 512);
            }
            drive()->logs[address] = data;
        });
    }

    // The READ LOG EXT commands of the chunks: (pages, first page); the two commands
    // before them (READ DMA, a first READ LOG EXT of the directory) are left out.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks() const
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
        const std::vector<ReceivedAta> sent = received();
        for (std::size_t i = 2; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].current.command, kReadLogExt);
            // Sector count and page number are 16-bit values split over the current task file
            // (bits 7:0) and the previous one (bits 15:8). A chunk of 255 pages at page 510
            // (0x1FE) reads back as current 0xFF and 0xFE, and previous 0x00 and 0x01.
            found.emplace_back(sent[i].current.sectorCount | sent[i].previous.sectorCount << 8,
                               sent[i].current.lbaMid | sent[i].previous.lbaMid << 8);
        }
        return found;
    }
};

TEST_F(ATAReadLogTest, WithoutParametersOnePageOfTheDirectoryAfterTheTwoOpeningCommands)
{
    ATAReadLog reader(device);
    ASSERT_EQ(reader.sendCommand(), status::completedSuccessfully());
    const std::vector<ReceivedAta> sent = received();
    // With no parameters the reader asks for one page of the directory, so exactly one read
    // follows the two opening commands.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].current, (wire::ata::TaskFile{0, 1, 0, 0, 0, 0x40, 0xC8, 0}));
    EXPECT_EQ(sent[1].current, (wire::ata::TaskFile{0, 1, 0, 0, 0, 0x40, kReadLogExt, 0}));
    EXPECT_EQ(sent[2].current, (wire::ata::TaskFile{0, 1, 0, 0, 0, 0x40, kReadLogExt, 0}));
    ASSERT_EQ(reader.getPayload().size(), 512u);
    EXPECT_EQ(reader.getPayload().at(0), 0x01) << "the directory's version word";
}

TEST_F(ATAReadLogTest, LongReadsGoInChunksAndCarryTheirPageNumbers)
{
    giveLog(kVendorLog, 700);
    // Each case reads count pages from page, in chunks of perTransfer pages, with 0 meaning the
    // default of 255. For example, 600 pages go as 255 + 255 + 90 from pages 0, 255 and 510, 256
    // leaves a one-page tail, and a size of 16 splits 40 into 16, 16 and 8.
    const struct {
        std::uint32_t count;
        std::uint8_t perTransfer;
        std::uint16_t page;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
    } cases[] = {
        {600, 0, 0, {{255, 0}, {255, 255}, {90, 510}}}, {255, 0, 0, {{255, 0}}}, {256, 0, 0, {{255, 0}, {1, 255}}},
        {40, 16, 0, {{16, 0}, {16, 16}, {8, 32}}},      {2, 0, 300, {{2, 300}}},
    };
    for (const auto& test : cases) {
        // Clearing the recorded requests limits chunks() and the checks below to this case's
        // commands.
        machine->clearRequests();
        ATAReadLog reader(device);
        reader.setLogAddress(kVendorLog);
        reader.parameters.setUint32(properties::SectorCount(), test.count);
        if (test.perTransfer != 0) {
            reader.parameters.setUint8(properties::SectorsPerTransfer(), test.perTransfer);
        }
        reader.parameters.setUint16(properties::PageNum(), test.page);
        ASSERT_EQ(reader.sendCommand(), status::completedSuccessfully()) << test.count;
        EXPECT_EQ(chunks(), test.chunks) << test.count;
        const std::vector<ReceivedAta> sent = received();
        for (std::size_t i = 2; i < sent.size(); ++i) {
            // Every chunk goes to the same log address; only the page number moves.
            EXPECT_EQ(sent[i].current.lbaLow, kVendorLog);
        }
        ASSERT_EQ(reader.getPayload().size(), test.count * 512);
        // The last byte belongs to page + count - 1, which proves the chunks landed in order with
        // their right pages. For example, 600 pages from page 0 end on page 599, whose low byte is
        // 0x57.
        EXPECT_EQ(reader.getPayload().at(test.count * 512 - 1), static_cast<BYTE>(test.page + test.count - 1));
    }
    // Page 300: bits 15:8 of the page travel in the previous LBA Mid.
    EXPECT_EQ(received().back().current.lbaMid, 0x2C);
    // The last case is the page-300 one, and 300 is 0x12C: 0x2C went in the current LBA Mid and
    // 0x01 here.
    EXPECT_EQ(received().back().previous.lbaMid, 0x01);
}

TEST_F(ATAReadLogTest, AFailedChunkEndsTheReadAndKeepsTheChunksBeforeIt)
{
    // The log ends within the second chunk: the drive refuses it.
    giveLog(kVendorLog, 300);
    ATAReadLog reader(device);
    reader.setLogAddress(kVendorLog);
    reader.parameters.setUint32(properties::SectorCount(), 600);
    const qvk::core::Status outcome = reader.sendCommand();
    // 300 pages hold the first chunk (pages 0 to 254) but not the second (255 to 509). The drive
    // refuses the second chunk, and the read ends with that status.
    EXPECT_NE(outcome, status::completedSuccessfully());
    EXPECT_EQ(reader.lastStatus, outcome);
    // No third chunk is tried after the refused one.
    EXPECT_EQ(chunks().size(), 2u);
    // The payload keeps only the first chunk's 255 pages; nothing of the refused chunk is added.
    EXPECT_EQ(reader.getPayload().size(), 255u * 512u);

    // A refused call leaves that result alone and sends nothing.
    auto nvmeOnly = std::make_shared<qvk::core::Device>();
    // A device whose only command set is NVMe fails the command-set check, so the payload stays
    // empty.
    nvmeOnly->setCommandSet(qvk::constants::COMMAND_SET_NVME, "absent");
    ATAReadLog refused(nvmeOnly);
    EXPECT_EQ(refused.sendCommand(), status::commandSetNotSupported());
    EXPECT_EQ(refused.getPayload().size(), 0u);
}

TEST_F(ATAReadLogTest, AReadPastTheLastPageOfALogIsRefusedBeforeAnythingIsSent)
{
    ATAReadLog reader(device);
    reader.parameters.setUint16(properties::PageNum(), 0xFFFF);
    reader.parameters.setUint32(properties::SectorCount(), 2);
    // Page 0xFFFF plus two pages would reach page 0x10000, past what the 16-bit page number can
    // address. The reader therefore rejects the arguments.
    EXPECT_EQ(reader.sendCommand(), status::invalidArguments());
    EXPECT_TRUE(received().empty());
}

} // namespace
