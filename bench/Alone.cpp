// Measures one process alone, for the whole-process benchmark (bench/whole_process.py):
//   marlux-alone RESULT PROGRAM [ARGUMENTS...]
// runs PROGRAM (a path) with the arguments, its standard streams this process's, and
// writes to RESULT one line: the CLOCK_MONOTONIC nanoseconds just before it started, its
// wall seconds, its processor seconds (user and system), its peak resident KiB and its
// exit code (128 + the signal when a signal ended it).
//
// A child's peak resident memory counts the memory of the process it was forked from (the
// kernel keeps the larger of the two at exec), so a child of the benchmark's interpreter
// reports the interpreter's. Forked from this small process instead, it reports its own:
// /bin/true comes out at about 1 MiB.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

double seconds(const timeval& value)
{
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: marlux-alone RESULT PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    // Opened before the child starts, so a result that cannot be written costs no run.
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        std::fprintf(stderr, "marlux-alone: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // fork, not a spawn that shares this process's memory until the exec: the child's
    // page tables hold only what this process wrote.
    const long long start = monotonicNanoseconds();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::fprintf(stderr, "marlux-alone: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    if (child < 0) {
        std::fprintf(stderr, "marlux-alone: cannot start %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const long long end = monotonicNanoseconds();
    if (waited != child) {
        std::fprintf(stderr, "marlux-alone: waiting for %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(result, "%lld %.9f %.6f %ld %d\n", start, static_cast<double>(end - start) / 1e9,
                 seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, code);
    return std::fclose(result) == 0 ? 0 : 1;
}
