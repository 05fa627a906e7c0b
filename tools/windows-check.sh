#!/usr/bin/env bash
# The Windows header check: compares our declarations in platform/win32 with the real
# Windows headers (platform/win32/WindowsCheck.inc, one line each), compiled syntax only
# with the MinGW-w64 cross compiler. The product sources themselves are compiled against
# the real headers by the Windows build (tools/windows-build.sh; tools/test.sh builds all
# of them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
cd "$here"
if x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -D_WIN32_WINNT=0x0A00 \
  -DBOOST_LOG_DYN_LINK -DBOOST_ALL_DYN_LINK -I. \
  tools/windows-check/DeclarationsMatch.cpp; then
  echo "Windows header check: declarations match"
else
  echo "Windows header check: declarations differ"
  exit 1
fi
