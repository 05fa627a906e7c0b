#pragma once

// What the benchmarks measure of one side (the tool, or the bare program that issues the
// same calls), warm and cold.
//
// Warm: a side's runs after its first one in the process, timed in the benchmark's loop.
// Cold: the first run in a fresh process, as a user always has it. A cold case is a
// function of this program that the benchmark runs in a new process of the program for
// each iteration (`<program> --cold <case> <result file> <arguments...>`); everything it
// does before Meter::start (loading the machine, reading the calls to issue) is left out
// of the figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace marlux::bench {

struct Measurement {
    double seconds = 0;
    double cpuSeconds = 0; // the process's, every thread's
    double faults = 0;     // pages touched for the first time

    Measurement& operator+=(const Measurement& other);
};

class Meter {
public:
    void start();
    void stop();
    const Measurement& total() const { return total_; }
    // The last start-stop span alone.
    const Measurement& last() const { return last_; }

private:
    std::chrono::steady_clock::time_point wallStart_;
    double cpuStart_ = 0;
    long faultsStart_ = 0;
    Measurement total_;
    Measurement last_;
};

// The tool against the bare program, iteration by iteration.
class Comparison {
public:
    void add(const Measurement& tool, const Measurement& bare);
    // Counters: tool_ms and bare_ms (means), ratio and cpu_ratio (of the sums), the least,
    // middle and greatest ratio of one iteration, the pages each side touched first.
    void report(benchmark::State& state) const;

private:
    Measurement tool_;
    Measurement bare_;
    std::vector<double> ratios_;
};

// A cold case: prepares, then measures its one run with the meter. False (with the reason
// on standard error) when the run failed.
using ColdCase = std::function<bool(const std::vector<std::string>& arguments, Meter& meter)>;

struct ColdCaseRegistration {
    ColdCaseRegistration(const std::string& name, ColdCase run);
};

// Makes a benchmark cold: three iterations, the time of each the one the fresh process
// measured (BENCHMARK(...)->Apply(marlux::bench::cold)).
void cold(benchmark::internal::Benchmark* run);
// The same with 31 iterations, for a ratio whose median is held against a goal: one pair
// of fresh processes on a busy machine can be off by a factor of several, and the median of
// three moves widely from one run to the next.
void coldForMedian(benchmark::internal::Benchmark* run);

// Runs a case in a fresh process of this program; false with the reason when it failed.
bool runCold(const std::string& name, const std::vector<std::string>& arguments, Measurement& measured,
             std::string& error);

// The program's entry: a cold case when asked for one, else the benchmarks.
int benchMain(int argc, char** argv);

// A file in the temporary folder, removed with this object.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& name);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace marlux::bench
