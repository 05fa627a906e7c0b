#!/usr/bin/env bash
# Builds the Boost libraries the Windows program links, for MinGW-w64 and static, from
# Debian's own source package (the version of the installed Boost headers), once: into a
# cache folder outside the build, keyed by that version, the compiler's and the options
# below, which later runs reuse. Prints the folder, which holds the static libraries.
# Settings from the environment: MARLUX_BOOST_CACHE (default ~/.cache/marlux, or under
# XDG_CACHE_HOME), JOBS (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh"
jobs=${JOBS:-$(nproc)}
compiler=x86_64-w64-mingw32-g++-posix
package=boost1.74
# Only what the program links; b2 builds what these need of each other. One variant, no
# debug information and no optimisation: the libraries are not where the tool spends its
# time (that is the drives), and a cold build stays short.
libraries=(log thread filesystem regex)
options=(toolset=gcc-mingw target-os=windows threadapi=win32 address-model=64 architecture=x86
  variant=release optimization=off debug-symbols=off link=static runtime-link=static threading=multi
  --layout=system)

version=$(dpkg-query -W -f='${source:Version}' "lib${package}-dev")
key=$(printf '%s\n' "$version" "$($compiler --version | head -1)" "${libraries[*]}" "${options[*]}" |
  sha256sum | cut -c1-12)
cache_root=${MARLUX_BOOST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marlux}
cache="$cache_root/boost-${version}-mingw-w64-$key"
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
echo "Building Boost $version for MinGW-w64 (${libraries[*]}) into $cache" >&2
if ! apt-get source -qq "$package=$version" >"$work/source.log" 2>&1; then
  cat "$work/source.log" >&2
  exit 1
fi
cd "$(find . -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1)"
# Debian's source lacks b2's generated parser: made with bison, as Debian's own build does.
(cd tools/build/src/engine && bison -y -d -o jamgram.cpp jamgram.y)
./bootstrap.sh --with-toolset=gcc >&2
echo "using gcc : mingw : $compiler ;" >"$work/user-config.jam"
./b2 -q -d0 -j"$jobs" --user-config="$work/user-config.jam" --build-dir="$work/build" \
  --stagedir="$work/stage" "${options[@]}" "${libraries[@]/#/--with-}" stage >&2

# Only the libraries are kept: the headers are the installed ones of the same version
# (the Windows build reads them from there), so nothing copies them.
mv "$work/stage/lib" "$work/lib"
rm -rf "$work/lib/cmake" # b2's package files, which name the staging folder
touch "$work/lib/complete"
rm -rf "$cache"
mv "$work/lib" "$cache"
echo "$cache"
