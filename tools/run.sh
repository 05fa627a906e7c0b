#!/usr/bin/env bash
# Builds the program (and the image maker, tools/fwimage) in release mode and runs the
# program with the arguments given (default: "show"), on the machine of $MARLUX_MACHINE
# or, when it is unset, on the state file made from the built-in default machine on first
# use (platform/sim/README.md).
# Settings from the environment: BUILD_DIR (default build-release), JOBS (default: all
# cores).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh" run
build_dir=${BUILD_DIR:-$here/build-release}
jobs=${JOBS:-$(nproc)}
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLUX_TESTS=OFF \
  -DMARLUX_BOOST_LIBRARIES="$(JOBS=$jobs "$here/tools/boost.sh" linux)" >/dev/null
cmake --build "$build_dir" -j "$jobs" --target marlux marlux-fwimage >&2
if [ $# -eq 0 ]; then
  set -- show
fi
exec "$build_dir/bin/marlux" "$@"
