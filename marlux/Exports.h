#pragma once

// What the program exports, so that a host process can run the tool inside itself and
// capture its console traffic.

#include <streambuf>

#define MARLUX_EXPORT extern "C" __attribute__((visibility("default")))

// Runs the tool (plain build: exit codes unchanged) with a narrow argument vector, the
// program path first.
MARLUX_EXPORT int mainMarlux(int argc, char** argv);

// Each replaces the buffer of the standard stream and returns the one it had; a null
// buffer leaves the stream in the bad state.
MARLUX_EXPORT std::streambuf* redirectStdCoutStream(std::streambuf* buffer);
MARLUX_EXPORT std::streambuf* redirectStdCinStream(std::streambuf* buffer);
MARLUX_EXPORT std::streambuf* redirectStdCerrStream(std::streambuf* buffer);

// The body of the program's own entry point (customer build: the exit code filtered).
MARLUX_EXPORT int marluxProgramMain(int argc, char** argv);
