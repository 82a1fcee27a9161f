# Drives a program in a detached tmux session of a fixed size: keys, SGR mouse reports, bounded
# waits for a text on the screen, resizes, and the program's exit status and terminal modes.
# Sourced by bash scripts. Cells are 0-based (column, row), as the program counts them.
#
#   tm_start WIDTH HEIGHT FOLDER PROGRAM [ARG...]   run PROGRAM in FOLDER inside a new session
#   tm_keys KEY...        tmux key names (Tab, Enter, C-q, Down, Space ...)
#   tm_type TEXT          the text as typed
#   tm_click X Y          left press and release at a cell
#   tm_drag X1 Y1 X2 Y2   left press at the first cell, motion to the second, release there
#   tm_screen             the screen as text
#   tm_wait TEXT [SECS]   until TEXT is on the screen (fails with the screen shown)
#   tm_wait_gone TEXT [SECS]
#   tm_find TEXT          "X Y" of the first place TEXT stands on the screen
#   tm_wait_at TEXT X Y   until TEXT first stands at that cell
#   tm_resize WIDTH HEIGHT
#   tm_poll WHAT CMD...   until CMD succeeds (fails naming WHAT)
#   tm_wait_exit [SECS]   until the program has ended; prints its exit status
#   tm_modes_kept         the terminal modes after the program equal those before it
#   tm_end                ends the session (call it from the script's exit trap)
#
# Waiting for a screen state is a bounded poll, never a time the program must meet: the default
# limit (TM_WAIT, 120 s) only ends a run that hangs.

TM_WAIT=${TM_WAIT:-120}
TM_SOCK=
TM_DIR=

# Counting columns needs a UTF-8 locale (the frames are drawn with box characters).
export LC_ALL=C.UTF-8

tm() { tmux -u -L "$TM_SOCK" "$@"; }

tm_fail() {
    echo "FAIL: $*" >&2
    if [ -n "$TM_SOCK" ]; then
        echo "--- screen ---" >&2
        tm capture-pane -p >&2 2>/dev/null || true
        echo "--------------" >&2
    fi
    exit 1
}

tm_start() {
    local width=$1 height=$2 folder=$3
    shift 3
    TM_DIR=$(mktemp -d /tmp/km-tmux.XXXXXX)
    TM_SOCK="km-e2e-$$-${RANDOM}"
    local q arg
    q=
    for arg in "$@"; do q+=" $(printf '%q' "$arg")"; done
    # The pane's shell records the modes and the exit status, then stays so the screen can be read.
    cat >"$TM_DIR/run" <<SH
#!/bin/bash
cd $(printf '%q' "$folder") || exit 1
stty -a >"$TM_DIR/modes.before"
$q
echo \$? >"$TM_DIR/status.tmp"
stty -a >"$TM_DIR/modes.after"
mv "$TM_DIR/status.tmp" "$TM_DIR/status"
tmux -L "$TM_SOCK" wait-for -S exited
exec sleep 3600
SH
    chmod +x "$TM_DIR/run"
    tm -f /dev/null new-session -d -x "$width" -y "$height" "$TM_DIR/run" ||
        tm_fail "tmux did not start"
}

tm_end() {
    [ -n "$TM_SOCK" ] && tmux -L "$TM_SOCK" kill-server 2>/dev/null
    [ -n "$TM_DIR" ] && rm -rf "$TM_DIR"
    TM_SOCK=
    TM_DIR=
    return 0
}

tm_keys() { tm send-keys "$@"; }
tm_type() { tm send-keys -l -- "$1"; }

# Raw bytes to the program, as a terminal sends them.
tm_send_raw() {
    local hex
    hex=$(printf '%s' "$1" | od -An -tx1 | tr -s ' \n' '  ')
    # shellcheck disable=SC2086
    tm send-keys -H $hex
}

# SGR mouse reports: button 0 pressed (M) or released (m); 32 marks motion with the button held.
tm_mouse() { tm_send_raw "$(printf '\033[<%d;%d;%d%s' "$1" "$(($2 + 1))" "$(($3 + 1))" "$4")"; }
tm_click() {
    tm_mouse 0 "$1" "$2" M
    tm_mouse 0 "$1" "$2" m
}
tm_drag() {
    tm_mouse 0 "$1" "$2" M
    tm_mouse 32 "$3" "$4" M
    tm_mouse 0 "$3" "$4" m
}

tm_screen() { tm capture-pane -p; }

# tm_poll DESCRIPTION COMMAND...: until COMMAND succeeds (a state of the screen or the disk).
tm_poll() {
    local what=$1 end=$((SECONDS + TM_WAIT))
    shift
    until "$@"; do
        [ $SECONDS -le $end ] || tm_fail "$what"
        sleep 0.1
    done
}

tm_has() { tm_screen | grep -qF -- "$1"; }

tm_wait() {
    local text=$1 end=$((SECONDS + ${2:-$TM_WAIT}))
    until tm_has "$text"; do
        [ $SECONDS -le $end ] || tm_fail "\"$text\" did not appear on the screen"
        [ -f "$TM_DIR/status" ] && ! tm_has "$text" &&
            tm_fail "the program ended (status $(cat "$TM_DIR/status")) before \"$text\" appeared"
        sleep 0.1
    done
}

tm_wait_gone() {
    local text=$1 end=$((SECONDS + ${2:-$TM_WAIT}))
    while tm_has "$text"; do
        [ $SECONDS -le $end ] || tm_fail "\"$text\" stayed on the screen"
        sleep 0.1
    done
}

tm_find() { tm_find_quiet "$1" || tm_fail "\"$1\" is not on the screen"; }

tm_find_quiet() {
    local text=$1 row=0 line prefix
    while IFS= read -r line; do
        if [[ "$line" == *"$text"* ]]; then
            prefix=${line%%"$text"*}
            echo "${#prefix} $row"
            return 0
        fi
        row=$((row + 1))
    done < <(tm_screen)
    return 1
}

# Until TEXT first stands at the cell (X, Y).
tm_wait_at() {
    local text=$1 want="$2 $3" end=$((SECONDS + TM_WAIT))
    until [ "$(tm_find_quiet "$text")" = "$want" ]; do
        [ $SECONDS -le $end ] || tm_fail "\"$text\" did not come to column $2, row $3"
        sleep 0.1
    done
}

tm_resize() { tm resize-window -x "$1" -y "$2"; }

# The pane's shell signals the channel "exited" once the status is written; tmux keeps a signal
# no one waits for yet, so one given before the wait begins ends it at once.
tm_wait_exit() {
    if [ ! -f "$TM_DIR/status" ]; then
        timeout "${1:-$TM_WAIT}" tmux -L "$TM_SOCK" wait-for exited || [ -f "$TM_DIR/status" ] ||
            tm_fail "the program did not end"
    fi
    cat "$TM_DIR/status"
}

# The window size is not a mode: a resized terminal keeps its new size.
tm_modes_kept() {
    local strip='s/rows [0-9]*; columns [0-9]*;//'
    if ! diff <(sed "$strip" "$TM_DIR/modes.before") <(sed "$strip" "$TM_DIR/modes.after") >&2; then
        tm_fail "the terminal modes differ after the program"
    fi
}
