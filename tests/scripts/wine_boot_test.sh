#!/bin/sh
# wine-boot and wine-stop take a prefix path relative to where they are run,
# and a boot that cannot happen says why instead of exiting silently.
# usage: wine_boot_test.sh SOURCE_DIR
set -u
scripts="$1/scripts"
work="$(mktemp -d)"
cleanup() {
    "$scripts/wine-stop" "$work/relative/prefix" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
failed=0
fail() {
    echo "FAILED: $1"
    failed=1
}

if ! output="$("$scripts/wine-boot" relative/prefix 2>&1)"; then
    fail "a relative prefix was refused: $output"
fi
[ -f relative/prefix/system.reg ] || fail "no prefix was made at relative/prefix"

# The prefix-wide Windows version: set for every process, then gone again.
reported_version() {
    WINEPREFIX="$work/relative/prefix" WINEDEBUG=-all wine cmd /c ver </dev/null 2>/dev/null | tr -d '\r' | grep .
}
default_version="$(reported_version)"
RAVELGATE_WINE_VERSION=winxp "$scripts/wine-boot" relative/prefix || fail "booting as winxp failed"
case "$(reported_version)" in
    *" 5.1."*) ;;
    *) fail "booted as winxp, a process reports $(reported_version)" ;;
esac
"$scripts/wine-boot" relative/prefix || fail "booting back to the default version failed"
[ "$(reported_version)" = "$default_version" ] ||
    fail "booted without a version, a process reports $(reported_version), not $default_version"
"$scripts/wine-stop" relative/prefix || fail "wine-stop refused the relative prefix"

# A prefix that cannot be made: under a plain file.
: >plain-file
if output="$("$scripts/wine-boot" plain-file/prefix 2>&1)"; then
    fail "a prefix under a plain file was reported as booted"
elif [ -z "$output" ]; then
    fail "the failed boot said nothing"
fi

if "$scripts/wine-boot" >/dev/null 2>&1; then
    fail "no prefix at all was accepted"
fi
[ "$failed" -eq 0 ] && echo "wine-boot: relative prefix booted, as winxp and back; failures named"
exit "$failed"
