#!/bin/sh
# scripts/register-components against a build tree of its own making: a
# copy of the tree's wine-run (so the same prefix), the real settings store,
# a UI library that is missing and a dialog component that is no DLL.
# usage: register_components_test.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1
build=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin"
cp "$build/wine-run" "$tree/wine-run"
cp "$build/bin/RavelSettings.dll" "$tree/bin/RavelSettings.dll"
echo "not a library" > "$tree/bin/RavelDialog.dll"

failures=0
check() {
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}

server_key='HKCR\CLSID\{939D50BC-F0C0-4CD3-9182-1DE522B25378}\InprocServer32'
registered_path() {
    "$tree/wine-run" reg query "$server_key" /ve 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *(Default) *REG_SZ *//p'
}

out=$("$source_dir/scripts/register-components" "$tree" 2>&1)
check "exit code when one component fails" 1 $?
check "settings store line" "registered: bin/RavelSettings.dll" "$(echo "$out" | grep RavelSettings)"
check "missing UI library line" "skipped (not built): bin/tessaran/Tessaran.DLL" \
    "$(echo "$out" | grep Tessaran)"
check "broken dialog line" "failed: bin/RavelDialog.dll (regsvr32 exit code 3)" \
    "$(echo "$out" | grep RavelDialog)"
expected_path=$("$tree/wine-run" winepath -w "$tree/bin/RavelSettings.dll" 2>/dev/null | tr -d '\r')
check "registered server path" "$expected_path" "$(registered_path)"

rm "$tree/bin/RavelDialog.dll"
out=$("$source_dir/scripts/register-components" "$tree" --unregister 2>&1)
check "exit code of the undo" 0 $?
check "undo line" "unregistered: bin/RavelSettings.dll" "$(echo "$out" | grep RavelSettings)"
check "registration after the undo" "" "$(registered_path)"

"$source_dir/scripts/register-components" "$tree" --undo >/dev/null 2>&1
check "exit code of a bad option" 2 $?

[ $failures -eq 0 ] && echo "register-components: all checks passed"
[ $failures -eq 0 ]
