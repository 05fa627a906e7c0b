/*
 * Exported entry points. Each run first installs the program host and returns 1, with the error on
 * standard error, if that fails; otherwise it runs a new BaseMain or KelmMain on the arguments.
 * The redirect functions swap standard stream buffers so a host can capture the traffic.
 */
#include "marlux/Exports.h"

#include <iostream>

#include "marlux/BaseMain.h"
#include "marlux/ProgramHost.h"

namespace {

template <typename Main>
int runMain(int argc, char** argv)
{
    std::string error;
    if (!marlux::installProgramHost(error)) {
        std::cerr << "marlux: " << error << std::endl;
        return 1;
    }
    Main main;
    return main.run(argc, argv);
}

} // namespace

int mainMarlux(int argc, char** argv)
{
    return runMain<marlux::BaseMain>(argc, argv);
}

int marluxProgramMain(int argc, char** argv)
{
    return runMain<marlux::KelmMain>(argc, argv);
}

std::streambuf* redirectStdCoutStream(std::streambuf* buffer)
{
    return std::cout.rdbuf(buffer);
}

std::streambuf* redirectStdCinStream(std::streambuf* buffer)
{
    return std::cin.rdbuf(buffer);
}

std::streambuf* redirectStdCerrStream(std::streambuf* buffer)
{
    return std::cerr.rdbuf(buffer);
}
