// The bare program the whole-process benchmark (bench/whole_process.py) sets against the
// tool: a process that loads the same machine as the program does and issues the opens
// and controls a run of the program sent, and nothing else.
//   marlux-bare replay CALLS        on the program's machine ($MARLUX_MACHINE); fails unless
//                                   it issued every control and each ended as the tool's.
//                                   Says on standard error what reading the calls took, which
//                                   a bare program with its calls built in would not spend
//   marlux-bare calls LOG CALLS     the opens and controls of a request log
//                                   ($MARLUX_REQUEST_LOG) in the form replay reads
//   marlux-bare machine DRIVES      prints the workstation with that many SATA drives
//   marlux-bare state FILE          prints a machine file as the machine writes it, so two
//                                   files compare whatever wrote them

#include <chrono>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "bench/BenchMachines.h"
#include "bench/Replay.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"

namespace {

int usage()
{
    std::cerr << "usage: marlux-bare replay CALLS | calls LOG CALLS | machine DRIVES | state FILE\n";
    return 2;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int replay(const std::string& file)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    std::vector<marlux::bench::Call> calls;
    std::string error;
    if (!marlux::bench::readCalls(file, calls, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cerr << "calls read in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s, CPU " << processCpuSeconds() - cpuStart << " s\n";
    const auto machine = platform::sim::installProgramMachine(error);
    if (!machine) {
        std::cerr << error << "\n";
        return 1;
    }
    marlux::bench::Replay replay(calls);
    const std::string verdict = replay.verdict(replay.run());
    if (!verdict.empty()) {
        std::cerr << verdict << "\n";
        return 1;
    }
    return 0;
}

int convert(const std::string& log, const std::string& file)
{
    std::vector<marlux::bench::Call> calls;
    std::string error;
    if (!marlux::bench::readRequestLog(log, calls, error) || !marlux::bench::writeCalls(file, calls, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << calls.size() - marlux::bench::controlCount(calls) << " opens, " << marlux::bench::controlCount(calls)
              << " controls\n";
    return 0;
}

int machine(const std::string& drives)
{
    if (drives.empty() || drives.size() > 5 || drives.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(drives) < 1) {
        return usage();
    }
    const int count = std::stoi(drives);
    std::cout << marlux::bench::scaledWorkstation(count) << "\n";
    return 0;
}

int state(const std::string& file)
{
    try {
        std::cout << platform::sim::Machine::fromFile(file)->toJson();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 2 && words[0] == "replay") {
        return replay(words[1]);
    }
    if (words.size() == 3 && words[0] == "calls") {
        return convert(words[1], words[2]);
    }
    if (words.size() == 2 && words[0] == "machine") {
        return machine(words[1]);
    }
    if (words.size() == 2 && words[0] == "state") {
        return state(words[1]);
    }
    return usage();
}
