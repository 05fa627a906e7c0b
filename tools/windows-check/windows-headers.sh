#!/usr/bin/env bash
# Writes OUTPUT/platform/win32/*.h: each header of platform/win32 replaced by the real
# Windows headers (WindowsHeaders.h), for the Windows header check and the Windows build,
# which put OUTPUT ahead of the repository in their include path.
#   tools/windows-check/windows-headers.sh OUTPUT
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
output=$1
# Our own helpers in platform/win32 with no Windows counterpart: product code must not
# include them.
helpers="ConsoleHandles.h Events.h Host.h HostCalls.h HostPaths.h Testing.h"
# Layouts of our own built on Windows declarations (the maker's driver interfaces, CSMI), and
# the management client interface, for which MinGW-w64 has no header: kept as they are, so
# they compile against the real headers too.
own="VoraxDrivers.h Csmi.h Mi.h"

mkdir -p "$output/platform/win32"
for header in "$here"/platform/win32/*.h; do
  name=$(basename "$header")
  if [[ " $helpers " == *" $name "* ]]; then
    printf '#error "platform/win32/%s has no Windows counterpart: product code must not include it"\n' "$name"
  elif [[ " $own " == *" $name "* ]]; then
    cat "$header"
  else
    printf '#pragma once\n#include "tools/windows-check/WindowsHeaders.h"\n'
  fi >"$output/platform/win32/$name.new"
  # Unchanged headers keep their time stamp, so a new configure rebuilds nothing.
  if cmp -s "$output/platform/win32/$name.new" "$output/platform/win32/$name"; then
    rm "$output/platform/win32/$name.new"
  else
    mv "$output/platform/win32/$name.new" "$output/platform/win32/$name"
  fi
done
