// The NVMe feature base on the simulated drive: the command bytes the drive received,
// the gates, what a get keeps, and failed and hostile completions.
#include "qvk/features/nvme_features/NVMeFeature.h"

#include <cstdint>
#include <vector>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/ScriptedCommandPath.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::ReceivedNvme;
using qvk::core::Payload;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::nvme_features::NVMeFeature;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Checks the generic NVMe feature base against the simulated drive, either by reading back the Get
// or Set Features requests the drive received or by building commands with the create methods,
// which send nothing. Parameters set on a feature's property map before a send decide the dwords,
// namespace and transfer length of the submission entry. The status hook, the kept completion and
// the kept data are inspected after refused, failed and successful sends. The last test swaps the
// simulated drive for a scripted command path whose answers are changed between sends.
constexpr BYTE kSetFeatures = wire::nvme::admin_opcode::setFeatures;
constexpr BYTE kGetFeatures = wire::nvme::admin_opcode::getFeatures;

class NVMeFeatureTest : public marlux::testing::NvmeFeatureStack {
protected:
    // Returns the newest request with this opcode. When there is none it records a test failure
    // and hands back a default ReceivedNvme, so the caller's field checks fail instead of reading
    // from an empty vector.
    ReceivedNvme lastReceived(BYTE opcode) const
    {
        const auto found = received(opcode);
        EXPECT_FALSE(found.empty());
        return found.empty() ? ReceivedNvme{} : found.back();
    }
};

TEST_F(NVMeFeatureTest, GetAndSetCarryTheirParametersInTheEntry)
{
    // Select goes into cdw10 above the FID byte: select 2 shifted left by 8, ORed with FID 8,
    // gives 0x208.
    NVMeFeature get(device, 0x08, 0);
    get.parameters.setUint8(properties::Select(), 2);
    const Status got = get.sendGetFeature();
    ASSERT_EQ(got, status::completedSuccessfully()) << got.toString();
    ReceivedNvme sent = lastReceived(kGetFeatures);
    EXPECT_EQ(sent.entry.cdw10, 0x00000208u);
    EXPECT_EQ(sent.entry.cdw11, 0u);
    EXPECT_EQ(sent.entry.namespaceId, 0u);
    // A get of FID 8 moves no data, so the drive sees a transfer length of zero.
    EXPECT_EQ(sent.dataLength, 0u);

    NVMeFeature set(device, 0x04, 353);
    set.parameters.setBool(properties::Save(), true);
    set.parameters.setUint32(properties::DWORD12(), 7);
    ASSERT_EQ(set.sendSetFeature(), status::completedSuccessfully());
    sent = lastReceived(kSetFeatures);
    // Save becomes bit 31 ORed with FID 4, which gives 0x80000004. The constructor's second
    // argument, 353, travels as cdw11 (0x161), and the DWORD12 parameter lands in cdw12.
    EXPECT_EQ(sent.entry.cdw10, 0x80000004u);
    EXPECT_EQ(sent.entry.cdw11, 0x161u);
    EXPECT_EQ(sent.entry.cdw12, 7u);

    // Only the low three bits of Select travel; Save means nothing to a get.
    const struct {
        std::uint8_t select;
        std::uint32_t cdw10;
    } selects[] = {{5, 0x508}, {9, 0x108}};
    for (const auto& test : selects) {
        NVMeFeature feature(device, 0x08, 0);
        feature.parameters.setUint8(properties::Select(), test.select);
        feature.parameters.setBool(properties::Save(), true);
        // createGetFeaturesCommand only builds the command, so the drive receives nothing in this
        // loop.
        std::shared_ptr<qvk::commands::nvme::Command> command;
        ASSERT_EQ(feature.createGetFeaturesCommand(command), status::completedSuccessfully());
        EXPECT_EQ(command->submissionQueueEntry.cdw10, test.cdw10) << int{test.select};
    }
}

TEST_F(NVMeFeatureTest, TransferLengthsAreBoundedAndASetNeverReadsPastItsData)
{
    const struct {
        bool get;
        std::uint32_t transferBytes;
        std::uint64_t length;
    } cases[] = {
        {false, 70000, 4464},            // the set's length is 16 bits wide
        {true, 70000, 70000},            // the get's is not
        {true, 0x7FFFFFFF, 1024 * 1024}, // but one from a request is capped
        {true, 0, 0},
    };
    // A set keeps only the low 16 bits of TransferBytes: 70000 minus 65536 is 4464. A get keeps
    // 70000 itself, 0x7FFFFFFF is cut to 1 MiB, and zero stays zero.
    for (const auto& test : cases) {
        NVMeFeature feature(device, 0x03, 0);
        feature.parameters.setUint32(properties::TransferBytes(), test.transferBytes);
        // NumDWORDs is set to 77 in every case, and the expected lengths show it has no effect on
        // transferBytes.
        feature.parameters.setUint16(properties::NumDWORDs(), 77); // changes nothing
        std::shared_ptr<qvk::commands::nvme::Command> command;
        const Status built =
            test.get ? feature.createGetFeaturesCommand(command) : feature.createSetFeaturesCommand(command);
        ASSERT_EQ(built, status::completedSuccessfully());
        EXPECT_EQ(command->transferBytes, test.length) << test.transferBytes;
    }

    // Three bytes of data for a set of 64: the drive receives them and 61 zeros.
    NVMeFeature set(device, 0x03, 0);
    const BYTE three[] = {1, 2, 3};
    // The payload is shorter than the 64-byte transfer set below.
    set.setPayload(Payload(three, 3));
    set.parameters.setUint32(properties::TransferBytes(), 64);
    ASSERT_EQ(set.sendSetFeature(), status::completedSuccessfully());
    const ReceivedNvme sent = lastReceived(kSetFeatures);
    // The drive saw at least 64 bytes, and the byte after the payload is zero, so the set did not
    // read past its three bytes.
    ASSERT_GE(sent.dataOut.size(), 64u);
    EXPECT_EQ(std::vector<BYTE>(sent.dataOut.begin(), sent.dataOut.begin() + 4), (std::vector<BYTE>{1, 2, 3, 0}));
    EXPECT_EQ(sent.dataLength, 64u);
}

TEST_F(NVMeFeatureTest, FeatureEEhTravelsAsAVendorCommandOnlyForTheProductOnTheInboxDriver)
{
    namespace lists = qvk::features::product_identifiers::product_lists;
    // The product match is by containment: "X " plus the listed name still counts. It applies only
    // while the IsCommandPathNVMeMSFT flag is true.
    const std::string product(lists::vendorAdminFeatureProduct[0]);
    const struct {
        bool inboxDriver;
        std::string product;
        bool vendor;
    } cases[] = {
        {true, "X " + product, true},
        {true, "Unrelated", false},
        {false, product, false},
    };
    for (const auto& test : cases) {
        device->setBool(properties::IsCommandPathNVMeMSFT(), test.inboxDriver);
        device->setString(properties::Product(), test.product);
        NVMeFeature feature(device, 0xEE, 5);
        feature.parameters.setUint32(properties::TransferBytes(), 16);
        std::shared_ptr<qvk::commands::nvme::Command> command;
        ASSERT_EQ(feature.createGetFeaturesCommand(command), status::completedSuccessfully());
        // In the vendor case the FID itself is the opcode, cdw10 is 0 and 4096 bytes are read.
        // Otherwise the command is Get Features (0x0A) with the FID in cdw10 and the requested 16
        // bytes. cdw11 is 5 and dataIn is set in both cases.
        EXPECT_EQ(command->submissionQueueEntry.dword0.opcode, test.vendor ? 0xEE : 0x0A) << test.product;
        EXPECT_EQ(command->submissionQueueEntry.cdw10, test.vendor ? 0u : 0xEEu);
        EXPECT_EQ(command->submissionQueueEntry.cdw11, 5u);
        EXPECT_EQ(command->transferBytes, test.vendor ? 4096u : 16u);
        EXPECT_TRUE(command->dataIn);
    }
}

TEST_F(NVMeFeatureTest, GatesRefuseBeforeAnythingIsSentAndTheStatusIsRecordedEachTime)
{
    std::vector<Status> statuses;
    // A lambda without captures converts to the plain function pointer the hook needs, and the
    // statuses vector reaches it through hookContext.
    const auto hook = [](void* context, const Status& reported) {
        static_cast<std::vector<Status>*>(context)->push_back(reported);
    };
    // With Vorax false the very first gate refuses.
    device->setBool(properties::Vorax(), false);
    NVMeFeature feature(device, 0x02, 0);
    feature.hookContext = &statuses;
    feature.statusHook = hook;
    EXPECT_EQ(feature.sendGetFeature(), status::driveIsNotVoraxSsd());
    EXPECT_EQ(feature.sendSetFeature(), status::driveIsNotVoraxSsd());
    // Two refused calls leave four statuses, so the hook reports twice for each refused send.
    EXPECT_EQ(statuses.size(), 4u);
    EXPECT_TRUE(received().empty());

    // This is a fresh device outside the stack. It passes the Vorax gate but carries only an ATA
    // command set, so the NVMe command-set gate refuses it.
    auto ata = std::make_shared<qvk::core::Device>();
    ata->setBool(properties::Vorax(), true);
    ata->setCommandSet(qvk::constants::COMMAND_SET_ATA, "absent");
    EXPECT_EQ(NVMeFeature(ata, 0x02, 0).sendGetFeature(), status::commandSetNotSupported());
}

TEST_F(NVMeFeatureTest, AGetKeepsTheCompletionAFailedOneLeavesItAndTheBaseReadsRaw)
{
    NVMeFeature feature(device, 0x10, 0);
    EXPECT_EQ(feature.getName(), "NVMe Features");
    PropertyMap decoded;
    // Before any get there is no completion, so decoding fails and leaves the map untouched.
    EXPECT_EQ(feature.getProperties(decoded), status::failedToRetrieveData());
    EXPECT_TRUE(decoded.empty());
    // FID 10h is no feature of the drive: Invalid Field, in the generic category.
    const Status refused = feature.sendGetFeature();
    EXPECT_EQ(refused.category(), 23);
    EXPECT_EQ(refused.code(), 2);

    // The FeatureId parameter overrides the FID 0x10 given to the constructor.
    feature.parameters.setUint8(properties::FeatureId(), 0x07);
    ASSERT_EQ(feature.sendGetFeature(), status::completedSuccessfully());
    // The kept completion is the whole 16-byte completion entry.
    EXPECT_EQ(feature.getCompletionResult().size(), 16u);
    feature.parameters.setUint8(properties::FeatureId(), 0x10);
    // The refused get of FID 10h does not replace the completion kept from the FID 7 get.
    EXPECT_NE(feature.sendGetFeature(), status::completedSuccessfully());
    ASSERT_EQ(feature.getProperties(decoded), status::completedSuccessfully());
    // Raw is dword 0 of the kept completion and is reported as 4 bytes wide.
    EXPECT_EQ(decoded.getUint32(properties::Raw()), 0x003F003Fu) << "the number of queues of the earlier get";
    EXPECT_EQ(decoded.getSize(properties::Raw()), 4u);

    std::unique_ptr<qvk::core::xml::XmlObject> object;
    ASSERT_EQ(feature.toXmlObject(object), status::completedSuccessfully());
    EXPECT_EQ(object->getAttribute("name"), "NVMe Features");
}

TEST(NVMeFeatureAnswers, ATransactionWithoutACompletionOrWithAShortOneIsNoSuccess)
{
    namespace nvme = qvk::protocol_results::nvme;
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    std::shared_ptr<const qvk::core::ProtocolResult> result;
    Status answer = status::completedSuccessfully();
    // The lambda captures answer and result by reference, so assigning either one later changes
    // what the next send receives. The first answer is success with 8 bytes of data and a null
    // protocol result.
    marlux::testing::serveThroughScript(*device, {"NVME"}, [&](const qvk::core::Command&, const Payload&) {
        return marlux::testing::ScriptedCommandPath::Answer{answer, Payload(8), result};
    });
    NVMeFeature feature(device, 0x02, 0);
    // The transport reported success, but without a protocol result the get reports
    // noProtocolResultData.
    EXPECT_EQ(feature.sendGetFeature(), status::noProtocolResultData());
    EXPECT_EQ(feature.getData().size(), 8u) << "the data are kept";
    PropertyMap decoded;
    // With no completion kept there is nothing to decode.
    EXPECT_EQ(feature.getProperties(decoded), status::failedToRetrieveData());

    // A completion of four bytes reports the transport's problem, not an invented status.
    auto shortEntry = std::make_shared<nvme::ProtocolResult>();
    // Four bytes are shorter than the 16-byte completion entry.
    shortEntry->payload = Payload(4);
    result = shortEntry;
    answer = status::nvmeCommandReportedProblem();
    // The transport's status comes back unchanged rather than a status decoded from the short
    // entry.
    EXPECT_EQ(feature.sendGetFeature(), status::nvmeCommandReportedProblem());
}

} // namespace
