#!/usr/bin/env bash
# Runs one fuzz target for a given time: tools/fuzz.sh <target> [seconds, default 60].
# The targets are the files tests/fuzz/fuzz_*.cpp. They are built with clang in
# BUILD_DIR (default build-fuzz-run; BUILD_TYPE default RelWithDebInfo, JOBS default all
# cores). The run starts from the committed seeds, keeps the inputs it finds in
# <build>/corpus/<target> (copy the ones worth keeping to tests/fuzz/corpus/<target>),
# and a crash leaves its input in <build>/artifacts/ and ends the run with an error.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: tools/fuzz.sh <target> [seconds]}
seconds=${2:-60}
"$here/tools/install-deps.sh"
build_dir=${BUILD_DIR:-$here/build-fuzz-run}
CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DMARLUX_BOOST_LIBRARIES="$("$here/tools/boost.sh" linux)" \
  -DMARLUX_FUZZ=ON -DMARLUX_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "$target"
mkdir -p "$build_dir/corpus/$target" "$build_dir/artifacts"
"$build_dir/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build_dir/artifacts/" "$build_dir/corpus/$target" "$here/tests/fuzz/corpus/$target"
