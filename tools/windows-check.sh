#!/usr/bin/env bash
# The Windows header check. Compiles every product source (qvk/, and marlux/ and fwbundle/
# when present) with the MinGW-w64 cross compiler, syntax only, with each header of
# platform/win32 replaced by the real Windows headers; then compares our declarations in
# platform/win32 with the real ones (platform/win32/WindowsCheck.inc, one line each).
# Settings from the environment: JOBS (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/deps" "$work/logs"
# Only the libraries the product uses come from the host; never the host's C headers.
ln -s /usr/include/boost "$work/deps/boost"
"$here/tools/windows-check/windows-headers.sh" "$work/shim"

# One unit, syntax only; its messages are kept when it fails.
compile() {
  local log="$work/logs/${2//\//_}.log"
  x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -D_WIN32_WINNT=0x0A00 \
    -DBOOST_LOG_DYN_LINK -DBOOST_ALL_DYN_LINK "${@:3}" "$2" >"$log" 2>&1 && rm "$log"
  return 0
}
export -f compile
export work

cd "$here"
folders=()
for folder in qvk marlux fwbundle; do
  if [ -d "$folder" ]; then folders+=("$folder"); fi
done
mapfile -t units < <(find "${folders[@]}" -name '*.cpp' | sort)
printf '%s\n' "${units[@]}" |
  xargs -P "$jobs" -I{} bash -c 'compile "$@"' _ unit {} -I"$work/shim" -I. -isystem "$work/deps"
compile declarations tools/windows-check/DeclarationsMatch.cpp -I.

failed=$(find "$work/logs" -name '*.log' | sort)
for log in $failed; do
  echo "--- $(basename "$log" .log)"
  cat "$log"
done
count=$(echo "$failed" | grep -c . || true)
echo "Windows header check: $(( ${#units[@]} - $(echo "$failed" | grep -v DeclarationsMatch | grep -c . || true) )) of ${#units[@]} units compile;" \
  "declarations $([ -f "$work/logs/tools_windows-check_DeclarationsMatch.cpp.log" ] && echo differ || echo match)"
[ "$count" -eq 0 ]
