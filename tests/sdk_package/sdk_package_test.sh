#!/bin/sh
# Installs the SDK of a build tree into a temporary folder, builds the tiny
# host in host/ against it alone (no path into the source or build tree) and
# runs it beside the tree's Tolvaran.dll.
# usage: sdk_package_test.sh BUILD_DIR HOST_SOURCE_DIR CC CXX VERSION
set -eu
build="$(cd "$1" && pwd)"; host_src="$2"; cc="$3"; cxx="$4"; version="$5"
work="$(mktemp -d "${TMPDIR:-/tmp}/ravelgate-sdk.XXXXXX")"
trap 'rm -rf "$work"' EXIT INT TERM

cmake --install "$build" --component sdk --prefix "$work/sdk" >"$work/install.log"
for f in include/ravelgate/ravelgate.h include/ravelgate/ravelgate_idl.h idl/ravelgate.idl \
         lib/libravelgate_sdk.a lib/libTolvaran.dll.a README.md \
         lib/cmake/Ravelgate/RavelgateConfig.cmake; do
    [ -f "$work/sdk/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

# The host's sources are copied out so nothing of this tree is near them.
cp -r "$host_src" "$work/src"
cmake -S "$work/src" -B "$work/out" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=i686 \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$work/sdk" -DRAVELGATE_EXPECTED_VERSION="$version" \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/out" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

# The host imports Tolvaran.dll: the module and its resource libraries go beside it.
cp "$build/bin/Tolvaran.dll" "$build/bin/Ravelpack.dll" "$build/bin/Hullpack.dll" "$work/out/"
output="$("$build/wine-run" "$work/out/sdk_host.exe" | tr -d '\r')"
expected="initialize 1
few recipients, query only 1
many recipients, query only 3
skip event signalled 1
uninitialize 1"
if [ "$output" != "$expected" ]; then
    printf 'sdk_host printed:\n%s\nexpected:\n%s\n' "$output" "$expected" >&2
    exit 1
fi
echo "sdk_host: built against the installed SDK and judged as expected"
