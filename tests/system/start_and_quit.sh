#!/bin/bash
# The installer takes over a real terminal (tmux), shows its window, quits on Ctrl+Q twice
# and gives the terminal back with the modes it had, then says how it ended and where its record
# is (kept in the test's folder, never the host's /var/log). On a terminal that cannot show a
# window (TERM "dumb") it says so, leaves the terminal alone and fails.
# Usage: start_and_quit.sh PROGRAM [EMULATOR]
set -eu
program=$1
case "$program" in /*) ;; *) program=$PWD/$program ;; esac
emulator=${2:-}
. "$(dirname "$0")/lib/tmux.sh"
work=$(mktemp -d)
trap 'tm_end; rm -rf "$work"' EXIT

# A substitute "id" makes the root check pass whoever runs the test.
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "0\\n"\n' >"$work/bin/id"
chmod +x "$work/bin/id"

# shellcheck disable=SC2086
tm_start 80 24 "$work" env PATH="$work/bin:$PATH" KESTRELMOUNT_SETUP_RECORD="$work/record.log" \
    $emulator "$program"
# The banner on standard output also names the product: wait for the window itself, or the
# keys reach a terminal still in cooked mode, where Ctrl+Q is flow control and is lost.
tm_wait "Destination Folder" 30
tm_keys C-q
tm_keys C-q
status=$(tm_wait_exit 30)
# Quit before any run: status 4, so that a script does not take it for an installation.
[ "$status" = 4 ] || tm_fail "exit status $status"
tm_modes_kept
# The last line on the screen, joined where the terminal wrapped it.
ended="Setup: left before any installation was started. The run is recorded in $work/record.log."
tm capture-pane -p -J | grep -qF -- "$ended" || tm_fail "no closing line: $ended"
[ "$(stat -c %a "$work/record.log")" = 600 ] || tm_fail "record mode $(stat -c %a "$work/record.log")"
lines=$(sed 's/^[0-9-]* [0-9:]* [-+][0-9]* \[[0-9]*\] //' "$work/record.log")
case "$lines" in
"Kestrelmount "*" Setup started"$'\n'"Kestrelmount "*" Setup ended: left before any installation was started") ;;
*) tm_fail "record: $lines" ;;
esac
tm_end

# shellcheck disable=SC2086
tm_start 80 24 "$work" env PATH="$work/bin:$PATH" TERM=dumb $emulator "$program"
status=$(tm_wait_exit 30)
[ "$status" = 1 ] || tm_fail "exit status $status on a dumb terminal"
tm_wait "This program needs a full-screen terminal" 30
tm_modes_kept
echo "ok"
