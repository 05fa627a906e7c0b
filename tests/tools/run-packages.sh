#!/usr/bin/env bash
# tools/run.sh installs what the program's release build needs and nothing of the checks'
# toolchain. It runs with every package reported missing, apt-get and sudo recording what
# they are asked, and cmake stopping it before anything is built.
#   tests/tools/run-packages.sh SOURCE_DIR
set -euo pipefail
tree=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
shim() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
shim dpkg-query 'exit 1'
shim apt-get "echo \"\$*\" >>'$work/apt'"
shim sudo 'exec "$@"'
shim cmake 'exit 1'
if PATH="$work/bin:$PATH" BUILD_DIR="$work/build" MARLUX_BOOST_CACHE="$work/cache" JOBS=1 \
  "$tree/tools/run.sh" >"$work/out" 2>&1; then
  echo "tools/run.sh went on after cmake failed"
  exit 1
fi
asked=$(tr ' ' '\n' <"$work/apt" | sort -u)
status=0
for package in cmake ninja-build g++ libboost1.74-dev nlohmann-json3-dev bison dpkg-dev; do
  if ! grep -qxF -- "$package" <<<"$asked"; then
    echo "not installed: $package"
    status=1
  fi
done
if grep -E 'clang|mingw|wine|gtest|gmock|benchmark' <<<"$asked"; then
  echo "installed for the checks, not for the run (above)"
  status=1
fi
if [ $status -ne 0 ]; then
  echo "== apt-get was asked:"
  cat "$work/apt"
  echo "== tools/run.sh wrote:"
  cat "$work/out"
fi
exit $status
