#!/usr/bin/env bash
# Installs what is missing (Debian 12), configures, builds and runs every test:
#   tests    the unit tests; then the release build of the code only Linux builds (the
#            simulated machine, the Win32 stand-in, the image tool), as some warnings of
#            GCC come only with optimisation (the windows check builds the product's
#            sources so): with MARLUX_WERROR, as in CI, the build of tools/run.sh stays
#            quiet
#   fuzz     the whole tree built for fuzzing (clang, AddressSanitizer); every fuzz
#            target replays its seed corpus
#   threads  the tests of the threaded code under ThreadSanitizer (clang); with them, as this
#            build has no AddressSanitizer, the two unit tests that skip themselves under
#            it and the tests of their executables; a test that skips itself there fails
#   windows  the Windows header check (MinGW-w64, tools/windows-check.sh), then the Windows
#            release build (optimised), every product source against the real Windows
#            headers and the check programs (tools/windows-build.sh), and the program run
#            under Wine (tools/windows-wine.sh)
#   format   every source in the layout of .clang-format (tools/format-check.sh)
#   tidy     clang-tidy over the sources a change since MARLUX_TIDY_BASE (default main) can
#            affect (tools/tidy.sh --since); every source when it is empty (tools/tidy.sh)
#            or unknown
# Settings from the environment: BUILD_DIR (default build; the release, fuzz, thread and
# Windows builds go to BUILD_DIR-release, BUILD_DIR-fuzz, BUILD_DIR-tsan and
# BUILD_DIR-windows-check, which is not the build-windows that tools/windows-build.sh
# fills for users), MARLUX_SANITIZE and MARLUX_WERROR (ON/OFF), BUILD_TYPE (default
# Debug), JOBS (default: all cores), MARLUX_CHECKS (which of the six to run, default all:
# "format tidy tests fuzz threads windows").
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
build_dir=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
checks=" ${MARLUX_CHECKS:-format tidy tests fuzz threads windows} "

# configure <folder> <cmake options...>: the Linux builds link the Boost the program
# ships with, built once (tools/boost.sh).
configure() {
  local folder=$1
  shift
  [ -n "${boost:-}" ] || boost=$(JOBS=$jobs "$here/tools/boost.sh" linux)
  cmake -S "$here" -B "$folder" -G Ninja \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" \
    -DMARLUX_BOOST_LIBRARIES="$boost" \
    -DMARLUX_WERROR="${MARLUX_WERROR:-OFF}" "$@" >/dev/null
}

run_tests() {
  (cd "$1" && ctest -j "$jobs" --output-on-failure --timeout 300)
}

# CI must stay fast: each check says how long it took.
started=$SECONDS
took() {
  echo "== $1: $((SECONDS - started)) s"
  started=$SECONDS
}

# The layout check comes first: it takes seconds and fails before the long builds.
if [[ $checks == *" format "* ]]; then
  "$here/tools/format-check.sh"
  took format
fi
# Next, as it builds nothing: clang-tidy's whole run takes minutes, what a change reaches
# mostly seconds.
if [[ $checks == *" tidy "* ]]; then
  tidy_base=${MARLUX_TIDY_BASE-main}
  if [ -n "$tidy_base" ]; then
    BUILD_DIR="$build_dir-tidy" JOBS=$jobs "$here/tools/tidy.sh" --since "$tidy_base"
  else
    BUILD_DIR="$build_dir-tidy" JOBS=$jobs "$here/tools/tidy.sh"
  fi
  took tidy
fi
if [[ $checks == *" tests "* ]]; then
  # The benchmarks are built (not run) so that they keep compiling with the code they time.
  configure "$build_dir" -DMARLUX_SANITIZE="${MARLUX_SANITIZE:-OFF}" -DMARLUX_TESTS=ON -DMARLUX_BENCH=ON
  cmake --build "$build_dir" -j "$jobs"
  run_tests "$build_dir"
  took tests
  # tools/run.sh builds with optimisation, where GCC finds faults (and false alarms) that
  # the tests' build does not show. The windows check builds the product's sources so;
  # here only what Linux alone builds: a minute and a half on two cores, where the whole
  # program would take eight.
  configure "$build_dir-release" -DCMAKE_BUILD_TYPE=Release -DMARLUX_TESTS=OFF
  cmake --build "$build_dir-release" -j "$jobs" --target platform_sim marlux-fwimage
  took "release build"
fi
if [[ $checks == *" fuzz "* ]]; then
  CC=clang CXX=clang++ configure "$build_dir-fuzz" -DMARLUX_FUZZ=ON -DMARLUX_TESTS=OFF
  # The whole tree, not the fuzz targets alone, so that it keeps building in this configuration.
  cmake --build "$build_dir-fuzz" -j "$jobs"
  run_tests "$build_dir-fuzz"
  took fuzz
fi
if [[ $checks == *" threads "* ]]; then
  CC=clang CXX=clang++ configure "$build_dir-tsan" -DMARLUX_TSAN=ON -DMARLUX_TESTS=ON
  # The two tests AddressSanitizer skips cost here a few sources more, the libraries they
  # test being built for the thread tests already (tests/CMakeLists.txt).
  cmake --build "$build_dir-tsan" -j "$jobs" --target test_threads test_qvk_core_payload \
    test_qvk_features_firmware_update_program test_thread_checker_skips
  run_tests "$build_dir-tsan"
  took threads
fi
if [[ $checks == *" windows "* ]]; then
  JOBS=$jobs "$here/tools/windows-check.sh"
  took "windows headers"
  # The release build, in a folder of its own: the files users get, and every product
  # source built with optimisation, where GCC finds what unoptimised builds do not (15 %
  # more processor time than without it). The whole tree, not the program alone: every
  # product source compiles against the real Windows headers, and the check programs are
  # built.
  BUILD_DIR="$build_dir-windows-check" BUILD_TYPE=Release JOBS=$jobs "$here/tools/windows-build.sh"
  cmake --build "$build_dir-windows-check" -j "$jobs"
  "$here/tools/windows-wine.sh" "$build_dir-windows-check"
  took windows
fi
