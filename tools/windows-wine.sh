#!/usr/bin/env bash
# Checks the Windows program built in BUILD_DIR: the exports and imports of its three
# files, then runs them under Wine (wine64, in a Wine prefix of its own) as a user has
# them, copied into two folders whose names hold letters beyond ASCII. Wine has no storage
# stack with drives of the maker's: the runs show that the program starts, parses, finds
# no drive of ours and ends with the right code; its check programs show that the store
# module beside it passes its trust check and hands out the images it holds, that modules
# others may change, there or where a symbolic link leads, are refused, and that a host
# can unload libmarlux.dll.
#   tools/windows-wine.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
checks="$build/tools/windows-check"
objdump=x86_64-w64-mingw32-objdump
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

missing=()
for file in "$bin/marlux.exe" "$bin/libmarlux.dll" "$bin/FirmwareModules/fwbundle.dll" \
  "$checks/marlux-store-run.exe" "$checks/marlux-unload-run.exe"; do
  [ -f "$file" ] || missing+=("$file")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "Windows check: not built: ${missing[*]}"
  echo "Build the program with tools/windows-build.sh, and the check programs beside it with:"
  echo "  cmake --build '$build' --target marlux-store-run marlux-unload-run"
  exit 1
fi

failures=0
# A failure names the folder its run was made from, when there is one ($from).
from=""
fail() {
  echo "FAILED: $*${from:+ (run from $from)}"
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
# Wine takes its code pages from the locale, whatever the caller's: the host's file names
# in UTF-8, and for the A functions code page 1252, Wine's for the C locale.
export LC_ALL=C.UTF-8
"$wine" wineboot --init >/dev/null 2>&1

# The three files where a user may put them: folders of their own, named with letters the
# ANSI code page of the A functions holds in one byte each, which the file system holds in
# UTF-16. é is the same byte in Latin-1 and in code page 1252; Œ is 0x8C in 1252 and absent
# from Latin-1, so code-page text read as Latin-1 finds the first folder and misses the
# second. The program's runs and the store run are made from both. The check programs lie
# beside the files, so that they look for the store module where the program does.
homes=("$work/Téléchargements/marlux" "$work/Œuvres/marlux")
data="$work/Œuvres"
cwd="$work/cwd"
mkdir -p "$data" "$cwd"
for home in "${homes[@]}"; do
  mkdir -p "$home/FirmwareModules"
  cp "$bin/marlux.exe" "$bin/libmarlux.dll" "$checks/marlux-store-run.exe" "$checks/marlux-unload-run.exe" "$home/"
  cp "$bin/FirmwareModules/fwbundle.dll" "$home/FirmwareModules/"
  chmod 755 "$home/FirmwareModules" "$home/FirmwareModules/fwbundle.dll"
done

# run <expected exit code> <arguments...>: the program's output in $work/out.txt; a run
# that ends as expected writes nothing to standard error.
run() {
  local expected=$1
  shift
  local code=0
  (cd "$cwd" && "$wine" "$home/marlux.exe" "$@") >"$work/out" 2>"$work/err" </dev/null || code=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  if [ "$code" -ne "$expected" ]; then
    fail "marlux.exe $* exited $code, not $expected"
    cat "$work/out.txt" "$work/err"
  elif [ -s "$work/err" ]; then
    fail "marlux.exe $* wrote to standard error: $(cat "$work/err")"
  fi
}
expect_output() {
  grep -qF -- "$1" "$work/out.txt" || {
    fail "no '$1' in the output of the last run"
    cat "$work/out.txt"
  }
}

head -c 4096 /dev/urandom >"$data/image.bin"
for home in "${homes[@]}"; do
  from=${home#"$work/"}
  run 0 version
  expect_output "Version: 8.0.42"
  run 0 version -all
  expect_output "License: "
  run 0 show
  expect_output "No results"
  # No drive of ours: an empty object, as the program writes one.
  run 0 show -o json
  [ "$(cat "$work/out.txt")" == $'{\n}' ] || fail "show -o json printed $(cat "$work/out.txt"), not an empty object"
  run 0 load -help
  expect_output "Name: FirmwareUpdate"
  run 1 shw
  expect_output "Syntax Error: Invalid command. Error at or around 'shw'."
  # No drive of ours to update: nothing is printed and the code is 0, without arguments
  # (an installer's unattended run) as with them; the log file is written where it is
  # asked for, and nothing is written without it.
  run 0 load -source "$(windows_path "$data/image.bin")"
  [ ! -s "$work/out.txt" ] || fail "load -source printed: $(cat "$work/out.txt")"
  [ -z "$(ls -A "$cwd")" ] || fail "runs without -log wrote $(ls -A "$cwd")"
  rm -f "$data/load.log"
  run 0 load -log "$(windows_path "$data/load.log")"
  [ ! -s "$work/out.txt" ] || fail "load printed: $(cat "$work/out.txt")"
  [ -s "$data/load.log" ] || fail "load wrote no log"
  run 0
  [ ! -s "$work/out.txt" ] || fail "marlux.exe without arguments printed: $(cat "$work/out.txt")"
  echo "Program runs checked from $from"
done
from=""

# A host that loads libmarlux.dll, runs the tool and lets it go does not keep it loaded.
home=${homes[0]}
code=0
"$wine" "$home/marlux-unload-run.exe" "$(windows_path "$home/libmarlux.dll")" </dev/null >"$work/unload" 2>&1 ||
  code=$?
tr -d '\r' <"$work/unload" >"$work/unload.txt"
[ "$code" -eq 0 ] && grep -qx "Unloaded" "$work/unload.txt" ||
  fail "libmarlux.dll stays loaded in its host: $(cat "$work/unload.txt")"
echo "Library unload checked"

# The store module beside the program passes the trust check, loads, and answers for a
# drive of its family with the image fwbundle holds for it, byte for byte. A copy that
# others may write, or in a folder others may write (Wine reads the mode into the security
# descriptor), is refused for that; one whose name the code page cannot hold is skipped.
# In a trusted folder, a symbolic link (Wine resolves it in the file's final path) to a
# copy in a folder of the owner alone loads, and one to a copy in a folder others may
# write is refused for where it ends. The image given by -source is read from a folder of
# such a name.
package=9310_MRV417k2TD_512
for folder in file folder name linked owned shared; do
  mkdir "$work/$folder"
done
cp "$bin/FirmwareModules/fwbundle.dll" "$work/file/"
cp "$bin/FirmwareModules/fwbundle.dll" "$work/folder/"
cp "$bin/FirmwareModules/fwbundle.dll" "$work/name/模块.dll"
cp "$bin/FirmwareModules/fwbundle.dll" "$work/owned/"
cp "$bin/FirmwareModules/fwbundle.dll" "$work/shared/"
ln -s "$work/owned/fwbundle.dll" "$work/linked/owned.dll"
ln -s ../shared/fwbundle.dll "$work/linked/shared.dll"
chmod 755 "$work/file" "$work/name" "$work/name/模块.dll" "$work/folder/fwbundle.dll" "$work/linked" "$work/owned" \
  "$work/owned/fwbundle.dll" "$work/shared/fwbundle.dll"
chmod 757 "$work/file/fwbundle.dll" "$work/folder" "$work/shared"
# The output holds the folders' names in the code page: read as bytes.
expect_store() {
  LC_ALL=C grep -qx -- "$1" "$work/store.txt" || fail "$2"
}
held="$build/fwbundle/images/$package.fwimage"
for home in "${homes[@]}"; do
  from=${home#"$work/"}
  # Nothing left by the run from the other folder can pass for this one's.
  rm -rf "$work/images" "$data/store.log"
  mkdir "$work/images"
  code=0
  "$wine" "$home/marlux-store-run.exe" -log "$(windows_path "$data/store.log")" \
    -images "$(windows_path "$work/images")" -source "$(windows_path "$data/image.bin")" \
    "$(windows_path "$home/FirmwareModules")" "$(windows_path "$work/file")" "$(windows_path "$work/folder")" \
    "$(windows_path "$work/name")" "$(windows_path "$work/linked")" </dev/null >"$work/store" 2>"$work/store.err" ||
    code=$?
  tr -d '\r' <"$work/store" >"$work/store.txt"
  cat "$work/store.txt"
  [ "$code" -eq 0 ] || fail "marlux-store-run exited $code"
  [ ! -s "$work/store.err" ] || fail "marlux-store-run wrote to standard error: $(cat "$work/store.err")"
  expect_store "Accepted in .*marlux.FirmwareModules: fwbundle.dll" "fwbundle.dll beside the program is not accepted"
  expect_store "Accepted in .*file:" "a module others may write is accepted"
  expect_store "Refused in .*file: fwbundle.dll, it is writable by group or others" \
    "a module others may write is not refused for that"
  expect_store "Accepted in .*folder:" "a module in a folder others may write is accepted"
  expect_store "Refused in .*folder: fwbundle.dll, its folder is writable by group or others" \
    "a module in a folder others may write is not refused for that"
  expect_store "Accepted in .*name:" "a module whose name the code page cannot hold is accepted"
  expect_store "Accepted in .*linked: owned.dll" \
    "a link that ends in a folder of the owner alone is not accepted as the only module of its folder"
  expect_store "Refused in .*linked: shared.dll, its real folder is writable by group or others" \
    "a link that ends in a folder others may write is not refused for that"
  LC_ALL=C grep -q "Module skipped, the system's code page cannot hold its name: .*name.??\.dll$" \
    <(tr -d '\r' <"$data/store.log") || fail "no line on the module whose name the code page cannot hold"
  expect_store "Mapping status: 65" "the store module beside the program did not answer"
  expect_store "Destination: 9310" "the store module names no new revision"
  expect_store "Image $package: $(stat -c %s "$held")" "the store module handed out no image $package of its size"
  [ "$(grep -c '^Image ' "$work/store.txt")" -eq 1 ] || fail "the store module handed out another number of images"
  cmp -s "$work/images/$package" "$held" || fail "the image handed out is not the one fwbundle holds"
  expect_store "Source image: 4096" "the image in $data was not read"
  cmp -s "$work/images/source" "$data/image.bin" || fail "the image read from $data is not the file's"
  echo "Store module checked from $from"
done
from=""

[ "$failures" -eq 0 ] || {
  echo "Windows program: $failures checks failed"
  exit 1
}
echo "Windows program: every check passed"
