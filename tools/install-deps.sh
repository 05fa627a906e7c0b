#!/usr/bin/env bash
# Installs the Debian 12 packages a command needs; silent when all are present.
#   install-deps.sh run      the release build of the program and the image tool
#                            (tools/run.sh, tests off), with nlohmann-json for the simulated
#                            machine, and bison and dpkg-dev to build its Boost from Debian's
#                            source package (tools/boost.sh linux)
#   install-deps.sh windows  those and MinGW-w64 for the Windows build (tools/boost.sh
#                            windows, tools/windows-build.sh), with Wine to run it
#   install-deps.sh [all]    every one, with what the checks need besides: GoogleTest and
#                            Google Benchmark, Python for the product data, clang for the
#                            fuzz targets and the thread checker, clang-format and clang-tidy
set -euo pipefail
run=(cmake ninja-build g++
  libboost1.74-dev libboost-log1.74-dev libboost-thread1.74-dev
  libboost-filesystem1.74-dev libboost-regex1.74-dev libboost-date-time1.74-dev
  nlohmann-json3-dev bison dpkg-dev)
windows=(g++-mingw-w64-x86-64-posix wine64)
checks=(pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy)
case ${1:-all} in
  run) packages=("${run[@]}") ;;
  windows) packages=("${run[@]}" "${windows[@]}") ;;
  all) packages=("${run[@]}" "${windows[@]}" "${checks[@]}") ;;
  *)
    echo "usage: tools/install-deps.sh [run|windows|all]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
