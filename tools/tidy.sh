#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the product and platform sources, or over the files
# given: tools/tidy.sh [file...]. Uses the compile commands of a clang build in BUILD_DIR
# (default build-tidy), configured here; JOBS (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
build_dir=${BUILD_DIR:-$here/build-tidy}
CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DMARLUX_TESTS=OFF >/dev/null
cd "$here"
if [ $# -eq 0 ]; then
  set -- $(git ls-files 'qvk/*.cpp' 'platform/*.cpp' 'marlux/*.cpp' 'fwbundle/*.cpp')
fi
run-clang-tidy -quiet -p "$build_dir" -j "${JOBS:-$(nproc)}" "$@"
