#!/usr/bin/env bash
# Installs the Debian 12 packages the build and its checks need (clang for the fuzz
# targets and the thread checker; MinGW-w64 for the Windows build and its header check,
# with bison and dpkg-dev to build its Boost from Debian's source package and Wine to run
# it); silent when all are present.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config python3
  libboost1.74-dev libboost-log1.74-dev libboost-thread1.74-dev
  libboost-filesystem1.74-dev libboost-regex1.74-dev libboost-date-time1.74-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  g++-mingw-w64-x86-64-posix bison dpkg-dev wine64)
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
