#!/bin/sh
# The installer takes over a real terminal (tmux), shows its window, quits on Ctrl+Q twice
# and gives the terminal back with the modes it had.
# Usage: start_and_quit.sh PROGRAM [EMULATOR]
set -eu
program=$1
emulator=${2:-}
work=$(mktemp -d)
sock="km-system-$$"
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A substitute "id" makes the root check pass whoever runs the test.
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "0\\n"\n' >"$work/bin/id"
chmod +x "$work/bin/id"

cat >"$work/run.sh" <<SH
#!/bin/sh
stty -g >"$work/before"
PATH="$work/bin:\$PATH" $emulator "$program"
echo \$? >"$work/status.tmp"
stty -g >"$work/after"
mv "$work/status.tmp" "$work/status"
sleep 600
SH
chmod +x "$work/run.sh"

tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 24 "$work/run.sh"

wait_for() { # wait_for DESCRIPTION COMMAND...
    what=$1
    shift
    i=0
    until "$@"; do
        i=$((i + 1))
        if [ $i -gt 300 ]; then
            echo "timed out waiting for $what" >&2
            tmux -L "$sock" capture-pane -p >&2 || true
            exit 1
        fi
        sleep 0.1
    done
}
screen_has() { tmux -L "$sock" capture-pane -p | grep -q "$1"; }

wait_for "the window" screen_has "Kestrelmount .* Setup"
tmux -L "$sock" send-keys C-q
tmux -L "$sock" send-keys C-q
wait_for "the program to end" test -f "$work/status"

status=$(cat "$work/status")
[ "$status" = 0 ] || { echo "exit status $status" >&2; exit 1; }
if ! cmp -s "$work/before" "$work/after"; then
    echo "terminal modes differ: $(cat "$work/before") / $(cat "$work/after")" >&2
    exit 1
fi
echo "ok"
