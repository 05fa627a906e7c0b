#!/usr/bin/env bash
# Checks the Windows program that tools/windows-build.sh built in BUILD_DIR: the exports
# and imports of its three files, and runs under Wine (wine64, in a Wine prefix of its
# own). Wine has no storage stack with drives of the maker's: the runs show that the
# program starts, parses, finds no drive of ours and ends with the right code, and that
# the store module beside it passes its trust check and answers.
#   tools/windows-wine.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
objdump=x86_64-w64-mingw32-objdump
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The names an image exports, sorted, one a line; and the number of its exports.
exported_names() {
  $objdump -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort
}
export_count() {
  $objdump -p "$1" | sed -n 's/^\s*Export Address Table\s\+\([0-9a-f]\+\)$/\1/p' | head -1
}
# A host path as Wine's Z: drive shows it.
windows_path() {
  local path=${1//\//\\}
  echo "Z:$path"
}
imported_dlls() {
  $objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort
}

expect_exports() {
  local file=$1 count=$2
  shift 2
  local want
  want=$(printf '%s\n' "$@" | sort)
  [ "$(exported_names "$bin/$file")" == "$want" ] || fail "$file exports $(exported_names "$bin/$file" | tr '\n' ' ')"
  [ "$((16#$(export_count "$bin/$file")))" -eq "$count" ] || fail "$file has $(export_count "$bin/$file") exports"
}
expect_exports FirmwareModules/fwbundle.dll 3 \
  GetFirmwareConfigurationAttributes GetTargetFirmwareMappingAttributes GetTargetFirmwareBinary
# The library's four by name, and the program's own entry by ordinal alone.
expect_exports libmarlux.dll 5 mainMarlux redirectStdCoutStream redirectStdCinStream redirectStdCerrStream
# The program takes its entry from the library by ordinal, and nothing else.
entries=$($objdump -p "$bin/marlux.exe" | sed -n '/DLL Name: libmarlux.dll/,/^$/p' | sed -n '3,$p' | grep -c . || true)
$objdump -p "$bin/marlux.exe" | sed -n '/DLL Name: libmarlux.dll/,/^$/p' | grep -q '^\s*8000000000000005\s.*<none>$' &&
  [ "$entries" -eq 1 ] || fail "marlux.exe does not import the program's entry alone, by ordinal"
# Nothing but the system's DLLs, the program's library, and no runtime of the compiler.
for file in marlux.exe libmarlux.dll FirmwareModules/fwbundle.dll; do
  for dll in $(imported_dlls "$bin/$file"); do
    case "$dll" in
    kernel32.dll | msvcrt.dll | advapi32.dll | setupapi.dll | user32.dll | version.dll | cfgmgr32.dll) ;;
    libmarlux.dll) [ "$file" == marlux.exe ] || fail "$file imports $dll" ;;
    *) fail "$file imports $dll" ;;
    esac
  done
done
echo "Exports and imports checked"

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$WINEPREFIX" "$work"' EXIT
# No debug channels, no display, and no offer to install the .NET and HTML runtimes.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
"$wine" wineboot --init >/dev/null 2>&1

# run <expected exit code> <arguments...>: the program's output in $work/out.
run() {
  local expected=$1
  shift
  local code=0
  (cd "$work" && "$wine" "$bin/marlux.exe" "$@") >"$work/out" 2>"$work/err" </dev/null || code=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  if [ "$code" -ne "$expected" ]; then
    fail "marlux.exe $* exited $code, not $expected"
    cat "$work/out.txt" "$work/err"
  fi
}
expect_output() {
  grep -qF -- "$1" "$work/out.txt" || {
    fail "no '$1' in the output of the last run"
    cat "$work/out.txt"
  }
}

run 0 version
expect_output "Version: 8.0.42"
run 0 version -all
expect_output "License: "
run 0 show
expect_output "No results"
run 0 show -o json
python3 -m json.tool "$work/out.txt" >/dev/null || fail "show -o json is no JSON: $(cat "$work/out.txt")"
run 0 load -help
expect_output "Name: FirmwareUpdate"
run 1 shw
expect_output "Syntax Error: Invalid command. Error at or around 'shw'."
# No drive of ours to update: nothing is printed and the code is 0, without arguments (an
# installer's unattended run) as with them; the log file is written where it is asked for.
run 0 load -log "$(windows_path "$work/load.log")"
[ ! -s "$work/out.txt" ] || fail "load printed: $(cat "$work/out.txt")"
[ -s "$work/load.log" ] || fail "load wrote no log"
run 0
[ ! -s "$work/out.txt" ] || fail "marlux.exe without arguments printed: $(cat "$work/out.txt")"
echo "Program runs checked"

# The store module beside the program passes the trust check and answers for a drive of
# its family; a copy that others may write (Wine reads it from the file's mode) is refused.
mkdir "$work/writable"
cp "$bin/FirmwareModules/fwbundle.dll" "$work/writable/"
chmod o+w "$work/writable/fwbundle.dll"
"$wine" "$build/tools/windows-check/marlux-store-run.exe" "$(windows_path "$bin/FirmwareModules")" \
  "$(windows_path "$work/writable")" </dev/null | tr -d '\r' >"$work/store.txt" ||
  fail "marlux-store-run exited $?"
cat "$work/store.txt"
grep -qx "Accepted in .*FirmwareModules: .*fwbundle.dll" "$work/store.txt" || fail "fwbundle.dll is not accepted"
grep -qx "Accepted in .*writable:" "$work/store.txt" || fail "a module others may write is accepted"
grep -qx "Mapping status: 65" "$work/store.txt" || fail "the store module did not answer"
grep -qx "Images: [0-9]*" "$work/store.txt" || fail "the store module handed out no image"
echo "Store module checked"

[ "$failures" -eq 0 ] || {
  echo "Windows program: $failures checks failed"
  exit 1
}
echo "Windows program: every check passed"
