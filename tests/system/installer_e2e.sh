#!/bin/bash
# The packed installer end to end: run in tmux inside the sandbox (scripts/sandbox), driven by
# keys and mouse reports, and checked on the screen and on the disk.
#
# Usage: installer_e2e.sh CASE PACKDIR VERSION
#   CASE names a function case_CASE of e2e/cases_*.sh or e2e/long_*.sh.
#   PACKDIR holds what e2e/pack.sh made.
# Exit status 77 (skipped) when the sandbox cannot be made, unless CI is set or we are root:
# there it is a failure.
#
# The cases live in groups, e2e/cases_GROUP.sh, and use the helpers of e2e/common.sh. The tests
# (tests/CMakeLists.txt) are read from the group files: each case_NAME of a cases_*.sh file is
# e2e.NAME and, with the armhf installer, e2e_armhf.NAME; each of a long_*.sh file is e2e.NAME
# only, with a longer time limit. A new case is a new function there: CMake reconfigures itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

if [ "${1:-}" != --in-sandbox ]; then
    [ $# -eq 3 ] || { sed -n '5,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
    sandbox_ok() {
        if [ "$(id -u)" -ne 0 ]; then sudo -n true 2>/dev/null || return 1; fi
        "$repo/scripts/sandbox" true </dev/null >/dev/null 2>&1
    }
    if ! sandbox_ok; then
        if [ -n "${CI:-}" ] || [ "$(id -u)" -eq 0 ]; then
            echo "FAIL: the sandbox cannot be made here (root and mount namespaces are needed)" >&2
            exit 1
        fi
        echo "skipped: the sandbox needs root (or sudo without a password) and mount namespaces"
        exit 77
    fi
    pack=$(cd "$2" && pwd)
    exec "$repo/scripts/sandbox" "$0" --in-sandbox "$1" "$pack" "$3"
fi

case_name=$2
pack=$3
VERSION=$4
TITLE="Kestrelmount $VERSION Setup"
DEST=/usr/local/Kestrelmount
SCRIPT=/etc/init.d/Kestrelmountd
WIDTH=120
HEIGHT=40

. "$here/lib/tmux.sh"

# Nothing of an earlier installation may show through the overlays.
for p in "$DEST" "$SCRIPT"; do
    [ ! -e "$p" ] || { echo "FAIL: $p exists on this machine; the cases need it absent" >&2; exit 1; }
done
# The run-level folders the links go into (a container image may lack them).
mkdir -p /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d

work=$(mktemp -d /tmp/km-e2e.XXXXXX)
MOUNTS=() # made by a case below $work: unmounted before it is removed
clean_up() {
    local m
    tm_end
    for m in "${MOUNTS[@]}"; do umount -l "$m"; done
    rm -rf "$work"
}
trap clean_up EXIT
run=$work/run
mkdir "$run"

. "$here/e2e/common.sh"
for group in "$here"/e2e/cases_*.sh "$here"/e2e/long_*.sh; do
    . "$group"
done
declare -F "case_$case_name" >/dev/null || fail "no case $case_name in $here/e2e"

"case_$case_name"
echo "ok: $case_name"
