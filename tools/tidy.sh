#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy; a finding fails) over the product and platform sources:
#   tools/tidy.sh              every one of them
#   tools/tidy.sh file...      the files given
#   tools/tidy.sh --since REF  those a change since REF (or origin/REF: since the merge
#                              base with HEAD, or HEAD's first parent when HEAD is on it)
#                              can affect: the changed sources and every source that
#                              includes a changed header, directly or not; every source
#                              below a folder whose build changed. Every source when the
#                              tidy settings or the whole build changed, or when REF is
#                              empty or unknown.
# Uses the compile commands of a clang build in BUILD_DIR (default build-tidy), configured
# here; nothing is built. JOBS (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
build_dir=${BUILD_DIR:-$here/build-tidy}
cd "$here"

all_sources() {
  git ls-files 'qvk/*.cpp' 'platform/*.cpp' 'marlux/*.cpp' 'fwbundle/*.cpp'
}

# The sources a change since the base can affect, one per line; "all" for every one.
affected_sources() {
  local base=""
  if [ -n "$1" ]; then
    base=$(git merge-base "$1" HEAD 2>/dev/null || git merge-base "origin/$1" HEAD 2>/dev/null || true)
  fi
  if [ -z "$base" ]; then
    echo "tidy: no base \"$1\" to compare with: every source" >&2
    echo all
    return
  fi
  if [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse -q --verify 'HEAD^1') || { echo all; return; }
  fi
  { git diff --name-only "$base"; git ls-files --others --exclude-standard; } | python3 -c '
import os, re, subprocess, sys
changed = {line.strip() for line in sys.stdin if line.strip()}
if any(path in (".clang-tidy", "tools/tidy.sh", "CMakeLists.txt") or path.startswith("cmake/") for path in changed):
    print("all")
    sys.exit()
folders = ("wire/", "qvk/", "platform/", "marlux/", "fwbundle/")
files = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", *folders],
                       capture_output=True, text=True, check=True).stdout.split()
# A build file reaches every source below its folder.
built = [os.path.dirname(path) + "/" for path in changed
         if os.path.basename(path) == "CMakeLists.txt" and path.startswith(folders)]
reached = {path for path in files if path.endswith(".cpp") and path.startswith(tuple(built))}
include = re.compile(r"^\s*#\s*include\s*\"([^\"]+)\"", re.M)
includers = {}
for path in files:
    if path.endswith((".h", ".cpp", ".inc")) and os.path.isfile(path):
        with open(path, encoding="utf-8", errors="replace") as source:
            for target in include.findall(source.read()):
                includers.setdefault(target, set()).add(path)
pending = [path for path in changed if os.path.isfile(path)]
while pending:
    path = pending.pop()
    if path not in reached:
        reached.add(path)
        pending.extend(includers.get(path, ()))
sources = ("qvk/", "platform/", "marlux/", "fwbundle/")
print("\n".join(sorted(path for path in reached if path.endswith(".cpp") and path.startswith(sources))))
'
}

if [ "${1-}" = "--since" ]; then
  files=$(affected_sources "${2-}")
  if [ "$files" = "all" ]; then
    files=$(all_sources)
  elif [ -z "$files" ]; then
    echo "tidy: no source changed since ${2-}"
    exit 0
  fi
  # run-clang-tidy takes patterns: each path, matched whole.
  set -- $(printf '%s\n' $files | sed 's/[.+]/\\&/g; s|^|/|; s/$/$/')
elif [ $# -eq 0 ]; then
  set -- $(all_sources)
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DMARLUX_TESTS=OFF >/dev/null
echo "tidy: sources to check: $#"
run-clang-tidy -quiet -p "$build_dir" -j "${JOBS:-$(nproc)}" "$@"
