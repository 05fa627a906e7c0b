#!/usr/bin/env bash
# Installs what is missing (Debian 12), configures, builds and runs every test.
# Settings from the environment: BUILD_DIR (default build), MARLUX_SANITIZE and
# MARLUX_WERROR (ON/OFF), BUILD_TYPE (default Debug), JOBS (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
build_dir=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
cmake -S "$here" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" \
  -DMARLUX_SANITIZE="${MARLUX_SANITIZE:-OFF}" \
  -DMARLUX_WERROR="${MARLUX_WERROR:-OFF}" \
  -DMARLUX_TESTS=ON >/dev/null
cmake --build "$build_dir" -j "$jobs"
cd "$build_dir"
ctest -j "$jobs" --output-on-failure --timeout 300
