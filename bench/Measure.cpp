/*
 * Measures wall time, processor time and minor page faults around spans of code, and compares the
 * tool's spans with the bare program's. Meter brackets one span with start and stop and adds each
 * span to its running total. Comparison collects pairs of measurements and reports averages and
 * the spread of the per-pair ratios as benchmark counters. Cold cases register by name during
 * static initialisation. runCold spawns this same executable with --cold, and benchMain in that
 * child runs the named case and writes the meter's total to a result file, which the parent then
 * parses.
 */
#include "bench/Measure.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Passed to posix_spawn so that the cold child inherits this process's environment.
extern char** environ;

namespace marlux::bench {

namespace {

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A function-local static, so registrations made by other files' static initialisers find the map
// already built, whatever order those initialisers run in.
std::map<std::string, ColdCase>& coldCases()
{
    static std::map<std::string, ColdCase> cases;
    return cases;
}

constexpr char coldFlag[] = "--cold";

} // namespace

Measurement& Measurement::operator+=(const Measurement& other)
{
    seconds += other.seconds;
    cpuSeconds += other.cpuSeconds;
    faults += other.faults;
    return *this;
}

// Faults and processor time are read before the wall clock, and stop reads the wall clock first,
// so the other readings fall outside the timed wall span.
void Meter::start()
{
    faultsStart_ = minorFaults();
    cpuStart_ = processCpuSeconds();
    wallStart_ = std::chrono::steady_clock::now();
}

// Overwrites last with this span and adds it to total, so total is the sum of every span since the
// meter was built.
void Meter::stop()
{
    last_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
    last_.cpuSeconds = processCpuSeconds() - cpuStart_;
    last_.faults = static_cast<double>(minorFaults() - faultsStart_);
    total_ += last_;
}

void Comparison::add(const Measurement& tool, const Measurement& bare)
{
    tool_ += tool;
    bare_ += bare;
    // A zero bare time records a ratio of 0 instead of dividing by zero.
    ratios_.push_back(bare.seconds > 0 ? tool.seconds / bare.seconds : 0.0);
}

void Comparison::report(benchmark::State& state) const
{
    if (ratios_.empty()) {
        return;
    }
    // Averages are per pair. ratio divides summed times, so long pairs weigh more in it than in
    // the median: pairs (2,1) and (4,4) give a ratio of 6/5 = 1.2, while their own ratios are 2
    // and 1.
    const double iterations = static_cast<double>(ratios_.size());
    state.counters["tool_ms"] = tool_.seconds / iterations * 1000.0;
    state.counters["bare_ms"] = bare_.seconds / iterations * 1000.0;
    state.counters["ratio"] = bare_.seconds > 0 ? tool_.seconds / bare_.seconds : 0.0;
    // Processor time, which other loads on the machine disturb less than wall time.
    state.counters["cpu_ratio"] = bare_.cpuSeconds > 0 ? tool_.cpuSeconds / bare_.cpuSeconds : 0.0;
    std::vector<double> sorted = ratios_;
    std::sort(sorted.begin(), sorted.end());
    state.counters["ratio_min"] = sorted.front();
    // With an even count this takes the upper of the two middle values, for example index 2 of 4.
    state.counters["ratio_median"] = sorted[sorted.size() / 2];
    state.counters["ratio_max"] = sorted.back();
    state.counters["tool_faults"] = tool_.faults / iterations;
    state.counters["bare_faults"] = bare_.faults / iterations;
}

ColdCaseRegistration::ColdCaseRegistration(const std::string& name, ColdCase run)
{
    // emplace keeps the first case registered under a name; a later registration with the same
    // name has no effect.
    coldCases().emplace(name, std::move(run));
}

void cold(benchmark::internal::Benchmark* run)
{
    // With manual time, each iteration counts the time the cold case measured, set through
    // SetIterationTime, rather than the time spent spawning and waiting.
    run->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

void coldForMedian(benchmark::internal::Benchmark* run)
{
    // Odd, so that the median is one pair's ratio.
    run->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(31);
}

bool runCold(const std::string& name, const std::vector<std::string>& arguments, Measurement& measured,
             std::string& error)
{
    // The result file is removed when this function returns, whichever way it returns.
    const TemporaryFile result("cold-" + name);
    // The child receives --cold NAME RESULT followed by the arguments, which is the layout
    // benchMain reads from argv[1..3] and argv+4.
    std::vector<std::string> words{"/proc/self/exe", coldFlag, name, result.path()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // These pointers stay valid through the spawn because words outlives it.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The tool's console output is not what is measured; its errors are worth seeing.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output and standard input are redirected; standard error stays inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so strerror is given spawned.
    if (spawned != 0) {
        error = "the cold case " + name + " cannot be started: " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    // Any nonzero exit, such as the child's 1 for a failed case or 2 for an unknown name, or an
    // ending by signal, fails the run.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the cold case " + name + " failed";
        return false;
    }
    std::ifstream in(result.path());
    // Reads the three numbers in the order benchMain writes them.
    if (!(in >> measured.seconds >> measured.cpuSeconds >> measured.faults)) {
        error = "the cold case " + name + " reported nothing";
        return false;
    }
    return true;
}

int benchMain(int argc, char** argv)
{
    // argc >= 4 guarantees that a name and a result path are present; any further words become the
    // case's arguments.
    if (argc >= 4 && std::strcmp(argv[1], coldFlag) == 0) {
        const auto found = coldCases().find(argv[2]);
        if (found == coldCases().end()) {
            std::cerr << "no cold case " << argv[2] << "\n";
            return 2;
        }
        Meter meter;
        if (!found->second(std::vector<std::string>(argv + 4, argv + argc), meter)) {
            return 1;
        }
        std::ofstream out(argv[3]);
        // Nine significant digits keep the seconds fine enough for short spans.
        out.precision(9);
        out << meter.total().seconds << ' ' << meter.total().cpuSeconds << ' ' << meter.total().faults << '\n';
        // A failed write gives exit code 1, which runCold reports as a failed case.
        return out.flush() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

TemporaryFile::TemporaryFile(const std::string& name)
{
    // The pid keeps paths from different processes apart, such as a parent and its cold child, and
    // the atomic counter keeps apart the files made within one process.
    static std::atomic<unsigned> made{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("marlux-bench-" + std::to_string(getpid()) + "-" + std::to_string(made++) + "-" + name))
                .string();
}

TemporaryFile::~TemporaryFile()
{
    // The error_code overload keeps removal from throwing inside a destructor, including when the
    // file was never created.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

} // namespace marlux::bench
