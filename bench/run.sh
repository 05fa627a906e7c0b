#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs each of them, then the whole-process
# benchmark (bench/whole_process.py): the real program against the bare one.
# Settings from the environment: BUILD_DIR (default build-bench), JOBS (default: all
# cores), ROUNDS (the whole-process rounds, default 3); arguments are passed to every
# Google benchmark (e.g. --benchmark_filter=Sweep).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
build_dir=${BUILD_DIR:-$here/build-bench}
jobs=${JOBS:-$(nproc)}
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMARLUX_BOOST_LIBRARIES="$(JOBS=$jobs "$here/tools/boost.sh" linux)" \
  -DMARLUX_TESTS=OFF -DMARLUX_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "$jobs"
for benchmark in "$build_dir"/bench/bench_*; do
  [ -x "$benchmark" ] || continue
  echo "== $(basename "$benchmark")"
  "$benchmark" "$@"
done
python3 "$here/bench/whole_process.py" --build "$build_dir" --rounds "${ROUNDS:-3}"
