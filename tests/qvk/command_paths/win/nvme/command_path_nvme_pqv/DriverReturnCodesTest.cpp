/*
 * Checks how the path turns the maker's driver return codes into statuses, and how it names
 * control codes and completion-validity values. Code 0 is success in category 0. Codes 1 to 40,
 * 384 and 385 become category 3 statuses whose code is the return code and whose message is the
 * driver's text. Every other code tried gets category 3 with "Unknown error.". The neighbours 41,
 * 383 and 386 pin the edges of both ranges, so a table that grows or shifts fails here.
 */
#include <gtest/gtest.h>

#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes.h"

namespace pqv = qvk::command_paths::nvme::pqv;

namespace {

// One expected pair: a driver return code and the message its status must carry.
struct ReturnCodeCase {
    uint32_t code;
    const char* message;
};

// Transcribed independently from the driver's return-code table.
const ReturnCodeCase kDriverCodes[] = {
    {1, "Internal driver error."},
    {2, "IOCTL error. Invalid IOCTL code."},
    {3, "IOCTL error. Invalid signature."},
    {4, "IOCTL error. Insufficient input buffer."},
    {5, "IOCTL error. Insufficient output buffer."},
    {6, "IOCTL error. Unsupported Admin command."},
    {7, "IOCTL error. Unsupported NVM command."},
    {8, "IOCTL error. Unsupported operation."},
    {9, "IOCTL error. Invalid Admin vendor specific opcode."},
    {10, "IOCTL error. Invalid NVM vendor specific opcode."},
    {11, "IOCTL error. Admin vendor specific not supported."},
    {12, "IOCTL error. NVM vendor specific not supported."},
    {13, "IOCTL error. Invalid direction specified."},
    {14, "IOCTL error. Invalid meta buffer length."},
    {15, "IOCTL error. PRP translation error."},
    {16, "IOCTL error. Invalid path target ID."},
    {17, "IOCTL error. Format NVM pending."},
    {18, "IOCTL error. Format NVM failed."},
    {19, "IOCTL error. Invalid namespace id."},
    {20, "IOCTL error. Max SSD namespaces reached."},
    {21, "IOCTL error. Zero data transfer length error."},
    {22, "IOCTL error. Max AER reached."},
    {23, "IOCTL error. Namespace attachment failed."},
    {24, "IOCTL error. Namespace failure with valid completion entry."},
    {25, "IOCTL error. The drive is uninitialized."},
    {26, "IOCTL error. Max number of IO queues has been reached."},
    {27, "IOCTL error. Admin queue already exists."},
    {28, "IOCTL error. NVMe enumeration failed"},
    {29, "IOCTL error. Invalid queue id was provided."},
    {30, "IOCTL error. Duplicate queue id was provided."},
    {31, "IOCTL error. Mismatching queue ids detected"},
    {32, "IOCTL error. Invalid IV."},
    {33, "IOCTL error. Duplicate IV."},
    {34, "IOCTL error. No completion queue."},
    {35, "IOCTL error. No submission queue."},
    {36, "IOCTL error. Submission queue exists."},
    {37, "IOCTL error. No queues exist."},
    {38, "IOCTL error. The drive is busy."},
    {39, "IOCTL error. Max queue size has been reached."},
    {40, "IOCTL error. Invalid NLB and/or LBA for nvmeRead/nvmeWrite."},
    {384, "IOCTL error. Invalid streams strategy was provided."},
    {385, "IOCTL error. Overlapping LBA range was given."},
    // Outside the table.
    {41, "Unknown error."},
    {383, "Unknown error."},
    {386, "Unknown error."},
    {0x7FFFFFFF, "Unknown error."},
};

} // namespace

TEST(DriverReturnCodes, EveryCodeHasItsCategory3StatusAndMessage)
{
    // Each row must give category 3, the return code itself as the status code, and the row's
    // message.
    for (const auto& c : kDriverCodes) {
        SCOPED_TRACE(c.code);
        const auto status = pqv::driverReturnCodeToStatus(c.code);
        EXPECT_EQ(status.category(), 3);
        EXPECT_EQ(status.code(), static_cast<int32_t>(c.code));
        EXPECT_EQ(status.message(), c.message);
    }
}

TEST(DriverReturnCodes, ZeroIsSuccess)
{
    const auto status = pqv::driverReturnCodeToStatus(0);
    EXPECT_EQ(status.category(), 0);
    EXPECT_EQ(status.code(), 0);
    EXPECT_EQ(status.message(), "Completed successfully.");
}

TEST(DriverReturnCodes, HighReturnCodeKeepsItsBitsAsCode)
{
    // 0xFFFFFFFF does not fit a positive int32. Its bits are kept, so the status code reads -1.
    const auto status = pqv::driverReturnCodeToStatus(0xFFFFFFFFu);
    EXPECT_EQ(status.category(), 3);
    EXPECT_EQ(status.code(), -1);
    EXPECT_EQ(status.message(), "Unknown error.");
}

TEST(DriverReturnCodes, ControlCodesAndCompletionValidityHaveTheDriversNames)
{
    EXPECT_EQ(pqv::controlCodeToString(0xE0002000), "NVME_PASS_THROUGH_SRB_IO_CODE");
    EXPECT_EQ(pqv::controlCodeToString(0xE000380C), "NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND");
    // A code close to the two known ones still gets no name.
    EXPECT_EQ(pqv::controlCodeToString(0xE0002030), "Unknown Control Code");
    // Validity values 0 to 2 have names and 3 is the first unknown one. For the error codes, 0 to
    // 6 are named while 7 and 0xFF are unknown.
    const char* validity[] = {"CQE_VALIDITY_UNDETERMINED", "CQE_VALIDITY_VALID", "CQE_VALIDITY_INVALID",
                              "Unknown value"};
    for (uint8_t value = 0; value < 4; ++value) {
        EXPECT_EQ(pqv::cqeValidityToString(value), validity[value]);
    }
    const char* errors[] = {"CQE_VALIDITY_ERROR_UNDETERMINED",   "CQE_VALIDITY_ERROR_CMD_NOT_SENT",
                            "CQE_VALIDITY_ERROR_CMD_TIMED_OUT",  "CQE_VALIDITY_ERROR_SQID_NOT_MATCHED",
                            "CQE_VALIDITY_ERROR_INVALID_CMD_ID", "CQE_VALIDITY_ERROR_INCORRECT_PHASE_TAG",
                            "CQE_VALIDITY_ERROR_NO_ERROR",       "Unknown value"};
    for (uint8_t value = 0; value < 8; ++value) {
        EXPECT_EQ(pqv::cqeValidityErrorToString(value), errors[value]);
    }
    EXPECT_EQ(pqv::cqeValidityErrorToString(0xFF), "Unknown value");
}
