#!/usr/bin/env bash
# Builds the Boost libraries the program links, static, from Debian's own source package
# (the version of the installed Boost headers), once: into a cache folder outside the
# build, keyed by that version, the compiler's and the options below, which later runs
# reuse. Prints the folder, which holds the static libraries.
#   boost.sh windows   for MinGW-w64, with the C++ runtime linked in
#   boost.sh linux     for this host, position-independent (they go into libmarlux.so and
#                      the store module) and without ICU. Debian's shared libraries would
#                      cost the program's every start five shared objects, three of them
#                      ICU's, which Boost.Regex pulls in and the program never calls; that
#                      loading alone took longer than the rest of the start-up.
# Settings from the environment: MARLUX_BOOST_CACHE (default ~/.cache/marlux, or under
# XDG_CACHE_HOME), JOBS (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:-}
jobs=${JOBS:-$(nproc)}
package=boost1.74
# Only what the program links; b2 builds what these need of each other.
libraries=(log thread filesystem regex)
case "$target" in
  windows)
    compiler=x86_64-w64-mingw32-g++-posix
    # One variant, no debug information and no optimisation: the libraries are not where
    # the Windows check spends its time, and a cold build stays short.
    options=(toolset=gcc-mingw target-os=windows threadapi=win32 address-model=64 architecture=x86
      variant=release optimization=off debug-symbols=off link=static runtime-link=static threading=multi
      --layout=system)
    name=mingw-w64
    toolset_version=mingw
    packages=windows
    ;;
  linux)
    compiler=g++
    # Optimised: the log's records are formatted on every run.
    options=(toolset=gcc variant=release optimization=speed debug-symbols=off link=static
      runtime-link=shared threading=multi cxxflags=-fPIC cflags=-fPIC --disable-icu --layout=system)
    name=linux
    toolset_version=""
    packages=run
    ;;
  *)
    echo "usage: tools/boost.sh windows|linux" >&2
    exit 2
    ;;
esac
"$here/tools/install-deps.sh" "$packages"

version=$(dpkg-query -W -f='${source:Version}' "lib${package}-dev")
key=$(printf '%s\n' "$version" "$($compiler --version | head -1)" "${libraries[*]}" "${options[*]}" |
  sha256sum | cut -c1-12)
cache_root=${MARLUX_BOOST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marlux}
cache="$cache_root/boost-${version}-$name-$key"
if [ -f "$cache/complete" ]; then
  echo "$cache"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# The source package needs a deb-src entry beside the deb ones: the same archives.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Adding the deb-src entries of the Debian archives" >&2
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list
  fi | $sudo tee /etc/apt/sources.list.d/marlux-deb-src.sources >/dev/null
  [ -f /etc/apt/sources.list.d/debian.sources ] ||
    $sudo mv /etc/apt/sources.list.d/marlux-deb-src.sources /etc/apt/sources.list.d/marlux-deb-src.list
  $sudo apt-get update -qq
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/boost-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Building Boost $version for $name (${libraries[*]}) into $cache" >&2
if ! apt-get source -qq "$package=$version" >"$work/source.log" 2>&1; then
  cat "$work/source.log" >&2
  exit 1
fi
cd "$(find . -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1)"
# Debian's source lacks b2's generated parser: made with bison, as Debian's own build does.
(cd tools/build/src/engine && bison -y -d -o jamgram.cpp jamgram.y)
./bootstrap.sh --with-toolset=gcc >&2
echo "using gcc : $toolset_version : $compiler ;" >"$work/user-config.jam"
./b2 -q -d0 -j"$jobs" --user-config="$work/user-config.jam" --build-dir="$work/build" \
  --stagedir="$work/stage" "${options[@]}" "${libraries[@]/#/--with-}" stage >&2

# Only the libraries are kept: the headers are the installed ones of the same version
# (the build reads them from there), so nothing copies them.
mv "$work/stage/lib" "$work/lib"
rm -rf "$work/lib/cmake" # b2's package files, which name the staging folder
touch "$work/lib/complete"
rm -rf "$cache"
mv "$work/lib" "$cache"
echo "$cache"
