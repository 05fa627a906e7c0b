// Cost of a 1.6 MB firmware download through the NVMe paths against the same IOCTL
// sequence issued bare, on one simulated machine: each iteration sends the image in
// 128 KiB pieces and commits it (without activation) once through a path and once bare,
// and the ratio of the two times is reported.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/win32/Storage.h"
#include "platform/win32/VoraxDrivers.h"
#include "platform/win32/Windows.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "wire/nvme/Admin.h"

namespace {

// The size of the image's body, a single repeated filler byte. report also counts it twice per
// iteration as the bytes processed.
constexpr std::size_t imageBody = 1'600'000;
// Each download command carries exactly this many bytes, 131,072, which is 32,768 dwords in the
// NVMe fields.
constexpr std::size_t piece = 128 * 1024;
namespace imageDownload = wire::nvme::firmware_image_download;
// The same text as the model of both simulated drives, so the built image names their family.
constexpr char family[] = "VORAX CSHH9XE512G5T";
// These two paths must match the endpoints in machineJson: Scsi2 is the inbox driver on drive a,
// and Scsi3 is the maker's miniport on drive b.
constexpr char inboxPort[] = "\\\\.\\Scsi2:";
constexpr char pqvPort[] = "\\\\.\\Scsi3:";

// Two identical drives, each behind its own driver, so the two benchmarks never share a device.
// The firmware lists one filled slot and one empty one.
constexpr char machineJson[] = R"({"clock": "virtual", "devices": [
  {"id": "a", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "firmware": {"slots": ["E2010480", ""]},
   "namespaces": [{"id": 1, "media": {"sectors": 2048}}]},
  {"id": "b", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "firmware": {"slots": ["E2010480", ""]},
   "namespaces": [{"id": 1, "media": {"sectors": 2048}}]}],
 "endpoints": [{"path": "\\\\.\\Scsi2:", "driver": "nvmeInbox", "device": "a"},
               {"path": "\\\\.\\Scsi3:", "driver": "pqvMiniport", "device": "b"}]})";

// Builds the image, then pads it with zeros to a whole number of pieces, so every loop below sends
// full pieces and never reads past the end. For example, 1,600,512 bytes would round up to 13
// pieces, 1,703,936 bytes.
std::vector<BYTE> paddedImage()
{
    platform::sim::FirmwareImageTarget target;
    target.family = family;
    target.newRevision = "E2010500";
    std::vector<BYTE> image = platform::sim::buildFirmwareImage(target, std::vector<BYTE>(imageBody, 0x6D));
    image.resize((image.size() + piece - 1) / piece * piece, 0);
    return image;
}

// What one variant costs, per iteration.
struct Timing {
    // Total seconds over all iterations; report divides it by the iteration count.
    double seconds = 0;
    void add(std::chrono::steady_clock::time_point start)
    {
        // Adds the time from start until now.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

void report(benchmark::State& state, const Timing& path, const Timing& bare)
{
    // Means are per iteration, in milliseconds. The ratio is of the two sums: 120 ms through the
    // path against 100 ms bare gives 1.2, and 0 when bare time never accrued.
    const double iterations = static_cast<double>(state.iterations());
    state.counters["path_ms"] = path.seconds / iterations * 1000.0;
    state.counters["bare_ms"] = bare.seconds / iterations * 1000.0;
    state.counters["ratio"] = bare.seconds > 0 ? path.seconds / bare.seconds : 0.0;
    // Counts the unpadded body twice per iteration, once for the path and once bare.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * static_cast<std::int64_t>(imageBody));
}

class Bench {
public:
    // Runs after every member is initialized, so machine already exists here. With logging off,
    // the machine records none of the timed requests.
    Bench() { machine->setRequestLogging(false); }

    HANDLE open(const char* path)
    {
        // A raw handle for the bare sequence; a failure returns INVALID_HANDLE_VALUE, which run
        // checks.
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    std::shared_ptr<qvk::connections::path::Connection> connect(const char* path)
    {
        auto connection = std::make_shared<qvk::connections::path::Connection>(path);
        // Any status other than success yields nullptr, which run treats as a port that cannot be
        // opened.
        if (connection->open() != qvk::core::status::completedSuccessfully()) {
            return nullptr;
        }
        return connection;
    }

    // The image and the commit through a path.
    bool throughPath(qvk::core::CommandPath& path)
    {
        // One property map is shared by every command of one download.
        qvk::core::PropertyMap properties;
        for (std::size_t offset = 0; offset < image.size(); offset += piece) {
            qvk::commands::nvme::FirmwareImageDownload download;
            // Both fields count dwords: the length is 32,768, and the third piece, at offset
            // 262,144, gets an offset of 65,536.
            download.submissionQueueEntry.cdw10 = imageDownload::dword10(static_cast<std::uint32_t>(piece / 4));
            download.submissionQueueEntry.cdw11 = imageDownload::dword11(static_cast<std::uint32_t>(offset / 4));
            download.transferBytes = piece;
            qvk::core::Payload data(image.data() + offset, static_cast<std::uint32_t>(piece));
            // Stops at the first piece that fails, so no commit is sent after a partial download.
            if (path.sendCommand(download, data, properties).getStatus() !=
                qvk::core::status::completedSuccessfully()) {
                return false;
            }
        }
        qvk::commands::nvme::FirmwareCommit commit;
        // dword 10 is set to 2 before setCommitAction; the path named "nvme::msft" gets commit
        // action 1, and any other path gets 0.
        commit.submissionQueueEntry.cdw10 = 2;
        commit.setCommitAction(path.getName() == "nvme::msft" ? 1 : 0);
        // The commit carries no data.
        qvk::core::Payload none;
        return path.sendCommand(commit, none, properties).getStatus() == qvk::core::status::completedSuccessfully();
    }

    // Initialized in declaration order: the machine, then its install, which takes it, then the
    // image.
    std::shared_ptr<platform::sim::Machine> machine = platform::sim::Machine::fromJson(machineJson);
    platform::sim::MachineInstall install{machine};
    const std::vector<BYTE> image = paddedImage();
};

// The inbox driver's requests as the path builds them, issued bare.
bool bareInbox(HANDLE port, const std::vector<BYTE>& image)
{
    // One buffer, header plus a piece, is reused for every piece.
    std::vector<BYTE> request(sizeof(STORAGE_HW_FIRMWARE_DOWNLOAD) + piece);
    for (std::size_t offset = 0; offset < image.size(); offset += piece) {
        STORAGE_HW_FIRMWARE_DOWNLOAD header{};
        header.Version = sizeof(header);
        header.Size = static_cast<DWORD>(request.size());
        // Here the offset counts bytes, where the NVMe fields count dwords.
        header.Offset = offset;
        header.BufferSize = piece;
        // Only the header up to ImageBuffer is copied, and the piece is placed from that offset
        // onward.
        std::memcpy(request.data(), &header, offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, ImageBuffer));
        std::memcpy(request.data() + offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, ImageBuffer), image.data() + offset, piece);
        DWORD returned = 0;
        // The same buffer is given as both input and output.
        if (!DeviceIoControl(port, IOCTL_STORAGE_FIRMWARE_DOWNLOAD, request.data(), static_cast<DWORD>(request.size()),
                             request.data(), static_cast<DWORD>(request.size()), &returned, nullptr)) {
            return false;
        }
    }
    STORAGE_HW_FIRMWARE_ACTIVATE activate{};
    activate.Version = sizeof(activate);
    activate.Size = sizeof(activate);
    // The bare counterpart of the path's commit, with slot 2.
    activate.Slot = 2;
    DWORD returned = 0;
    return DeviceIoControl(port, IOCTL_STORAGE_FIRMWARE_ACTIVATE, &activate, sizeof(activate), &activate,
                           sizeof(activate), &returned, nullptr) != FALSE;
}

// The maker's driver's requests as the path builds them, issued bare.
bool barePqv(HANDLE port, const std::vector<BYTE>& image)
{
    // Builds and sends one pass-through per command. It succeeds only when DeviceIoControl
    // succeeds and the ReturnCode the driver left in the header is 0.
    const auto send = [port](std::uint8_t opcode, std::uint32_t cdw10, std::uint32_t cdw11, const BYTE* data,
                             std::size_t length) {
        std::vector<BYTE> request(sizeof(NVME_PASS_THROUGH_IOCTL) + length, 0);
        NVME_PASS_THROUGH_IOCTL head{};
        head.SrbIoCtrl.HeaderLength = sizeof(SRB_IO_CONTROL);
        std::memcpy(head.SrbIoCtrl.Signature, NVME_MINIPORT_SIGNATURE, 8);
        head.SrbIoCtrl.Timeout = 60;
        head.SrbIoCtrl.ControlCode = NVME_PASS_THROUGH_SRB_IO_CODE;
        // Counts every byte after the SRB_IO_CONTROL header.
        head.SrbIoCtrl.Length = static_cast<ULONG>(request.size() - sizeof(SRB_IO_CONTROL));
        head.NVMeCmd[0] = opcode;
        head.NVMeCmd[10] = cdw10;
        head.NVMeCmd[11] = cdw11;
        // The commit has no data, so it goes as no-transfer; each download goes host to device.
        head.Direction = length == 0 ? NVME_NO_DATA_TX : NVME_FROM_HOST_TO_DEV;
        head.DataBufferLen = static_cast<ULONG>(length);
        head.ReturnBufferLen = static_cast<ULONG>(request.size());
        std::memcpy(request.data(), &head, offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer));
        if (length > 0) {
            std::memcpy(request.data() + offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer), data, length);
        }
        DWORD returned = 0;
        const BOOL done = DeviceIoControl(port, IOCTL_SCSI_MINIPORT, request.data(), static_cast<DWORD>(request.size()),
                                          request.data(), static_cast<DWORD>(request.size()), &returned, nullptr);
        ULONG returnCode = 1;
        // Read from the start of the request, which relies on the SRB_IO_CONTROL header lying at
        // offset 0.
        std::memcpy(&returnCode, request.data() + offsetof(SRB_IO_CONTROL, ReturnCode), sizeof(returnCode));
        return done && returnCode == 0;
    };
    for (std::size_t offset = 0; offset < image.size(); offset += piece) {
        if (!send(wire::nvme::admin_opcode::firmwareImageDownload,
                  imageDownload::dword10(static_cast<std::uint32_t>(piece / 4)),
                  imageDownload::dword11(static_cast<std::uint32_t>(offset / 4)), image.data() + offset, piece)) {
            return false;
        }
    }
    namespace commit = wire::nvme::firmware_commit;
    // The commit sends slot 2 with the replace action and no data.
    return send(wire::nvme::admin_opcode::firmwareCommit, commit::dword10(2, commit::replace), 0, nullptr, 0);
}

template <typename Path, typename Bare>
void run(benchmark::State& state, const char* portPath, Bare bare)
{
    Bench bench;
    // The path and the bare sequence each open the same port on their own: a connection for the
    // path, a raw handle for the bare side.
    const auto connection = bench.connect(portPath);
    const HANDLE port = bench.open(portPath);
    if (!connection || port == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the port cannot be opened");
        return;
    }
    Path path(connection);
    Timing throughPath;
    Timing bareSequence;
    // Each iteration runs the path first, then the bare sequence, on the same image. Each is timed
    // from just before its own start. A failure on either side stops the loop with an error.
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!bench.throughPath(path)) {
            state.SkipWithError("the path's download failed");
            break;
        }
        throughPath.add(start);
        start = std::chrono::steady_clock::now();
        if (!bare(port, bench.image)) {
            state.SkipWithError("the bare download failed");
            break;
        }
        bareSequence.add(start);
    }
    // The connection is released with its shared pointer when run returns.
    CloseHandle(port);
    // Runs even after a skip, over whatever time had accrued.
    report(state, throughPath, bareSequence);
}

void BM_FirmwareDownload_NvmeMsft(benchmark::State& state)
{
    // Pairs the inbox driver's path with its bare IOCTL sequence on Scsi2.
    run<qvk::command_paths::nvme::msft::CommandPath>(state, inboxPort, bareInbox);
}
BENCHMARK(BM_FirmwareDownload_NvmeMsft)->Unit(benchmark::kMillisecond);

void BM_FirmwareDownload_NvmePqv(benchmark::State& state)
{
    // Pairs the miniport's path with its bare pass-through sequence on Scsi3.
    run<qvk::command_paths::nvme::pqv::CommandPath>(state, pqvPort, barePqv);
}
BENCHMARK(BM_FirmwareDownload_NvmePqv)->Unit(benchmark::kMillisecond);

} // namespace
