#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 against the real Windows headers and system
# libraries, statically linked: BUILD_DIR/bin holds marlux.exe, libmarlux.dll and
# FirmwareModules/fwbundle.dll, all a user copies. Its Boost comes from
# tools/boost.sh (built once, then cached).
# Settings from the environment: BUILD_DIR (default build-windows), BUILD_TYPE (default
# Release; its files are stripped), MARLUX_WERROR (ON/OFF), JOBS (default: all cores),
# MARLUX_BOOST_CACHE. The Wine check of such a build (tools/windows-wine.sh BUILD_DIR)
# needs its check programs as well:
#   cmake --build BUILD_DIR --target marlux-store-run marlux-unload-run
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh" windows
jobs=${JOBS:-$(nproc)}
build_dir=${BUILD_DIR:-$here/build-windows}
boost=$(JOBS=$jobs "$here/tools/boost.sh" windows)
cmake -S "$here" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
  -DMARLUX_WERROR="${MARLUX_WERROR:-OFF}" \
  -DMARLUX_BOOST_LIBRARIES="$boost" >/dev/null
cmake --build "$build_dir" -j "$jobs" --target marlux
