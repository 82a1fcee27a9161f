#!/bin/bash
# The packed installer end to end: run in tmux inside the sandbox (scripts/sandbox), driven by
# keys and mouse reports, and checked on the screen and on the disk.
#
# Usage: installer_e2e.sh CASE PACKDIR VERSION
#   PACKDIR holds sample.zip, kestrelmount-setup and kestrelmount-setup-damaged (e2e/pack.sh).
# Exit status 77 (skipped) when the sandbox cannot be made, unless CI is set or we are root:
# there it is a failure.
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

fail() { tm_fail "$@"; }
same() { # same WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
# The same for lists (manifests): what differs, not both whole.
same_lines() { # WHAT EXPECTED ACTUAL
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || fail "$1 differs (above: < expected, > actual)"
}

# --- Driving the installer -------------------------------------------------------------------

# Starts the installer (the sound one unless another is given) from the working folder.
start_installer() {
    cp "${1:-$pack/kestrelmount-setup}" "$run/kestrelmount-setup"
    tm_start "$WIDTH" "$HEIGHT" "$run" ./kestrelmount-setup
    tm_wait "$TITLE"
    tm_wait "Destination Folder"
}

# The window opens with "Destination Folder" focused; the tab order goes on to the edit field,
# the log and then OK and Cancel.
press_ok_from_start() { tm_keys Tab Tab Tab Enter; }
press_cancel_from_start() { tm_keys Tab Tab Tab Tab Enter; }

# Focuses the edit field with a click and replaces its text.
type_destination() {
    local xy
    xy=$(tm_find "$1")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_keys C-r
    tm_type "$2"
    tm_wait "$2"
}

# A box the program opens by itself takes no key or click for a moment after it is drawn (so
# that a key meant for something else cannot answer it): read it first, as a person does.
read_box() { sleep 0.5; }
# The same after such a box has closed: keys and clicks just after it reach no window either
# (the second press of a double press), so the window below is used a moment later.
box_gone() { # TITLE
    tm_wait_gone "$1"
    read_box
}

answer_service() { # yes|no
    tm_wait "Run as Linux service to start ?"
    read_box
    if [ "$1" = yes ]; then tm_keys Enter; else tm_keys Tab Enter; fi
    tm_wait_gone "Run as Linux service to start ?"
}

# The completion window: OK with the check box as it stands, or after clearing it.
finish() { # keep|clear
    tm_wait "has been installed on your computer."
    tm_wait "Click Finish to close Setup."
    read_box
    if [ "$1" = clear ]; then tm_keys Tab Space Tab; fi
    tm_keys Enter
}

# Cancel, wherever the focus is, and "Yes" to the quit question; the exit status is STATUS (that
# of the last run's outcome).
quit_by_cancel() { # STATUS
    local xy
    xy=$(tm_find "Cancel")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_wait "Are you sure you want to quit"
    tm_keys Tab Enter
    expect_clean_exit "$1"
}

# The exit statuses: 0 installed or upgraded, 2 failed, 3 refused, 4 no run ended.
EXIT_FAILED=2 EXIT_REFUSED=3 EXIT_NO_RUN=4
expect_clean_exit() { # [STATUS]
    same "exit status" "${1:-0}" "$(tm_wait_exit)"
    tm_modes_kept
    tm_end
}

RECORD=/var/log/Kestrelmount-setup.log

# The line the program prints once it has given the terminal back (joined where it wrapped).
expect_closing_line() { # TEXT
    tm_wait_exit >/dev/null
    tm capture-pane -p -J | grep -qxF -- "$1" || fail "closing line: expected [$1]"
}

# The record's lines without their time and process, and only those that frame the runs.
record_frame() {
    sed 's/^[0-9-]* [0-9:]* [-+][0-9]* \[[0-9]*\] //' "$RECORD" |
        grep -E '^(Kestrelmount .* Setup (started|ended)|Run (started|ended))'
}

# A whole fresh installation into the default folder.
install_fresh() { # yes|no  keep|clear
    start_installer
    press_ok_from_start
    answer_service "$1"
    finish "$2"
    expect_clean_exit
}

# --- What is on the disk ---------------------------------------------------------------------

# One line per entry below DIR: a folder, a link with its target, a file with its content hash,
# and a mark for each executable file. Entries at or below an EXCLUDEd path are left out.
tree_list() { # DIR [EXCLUDE...]
    local dir=$1
    shift
    (
        cd "$dir"
        find . -mindepth 1 -type d -printf '%p/\n'
        find . -mindepth 1 -type l -printf '%p -> %l\n'
        find . -type f -exec sha256sum {} + | sed 's/^\([0-9a-f]*\)  \(.*\)$/\2 \1/'
        find . -type f -perm -u+x -printf '%p x\n'
    ) | awk -v ex="$*" '
        BEGIN { n = split(ex, skip, " ") }
        { for (i = 1; i <= n; i++)
              if (index($0, skip[i] "/") == 1 || index($0, skip[i] " ") == 1) next
          print }' | LC_ALL=C sort
}

# The product tree as installed: the archive, with the dashboard database moved into the
# service's data folder and the bundled plug-in gone.
# PRODUCT names the archive packed into the installer the case runs (the sample by default).
reference_tree() {
    local zip=${PRODUCT:-$pack/sample.zip}
    local ref
    ref=$work/ref-$(basename "$zip" .zip)
    if [ ! -d "$ref" ]; then
        mkdir "$ref"
        unzip -q "$zip" -d "$ref"
        mkdir -p "$ref/Service/grafana/data"
        mv "$ref/Service/grafana/grafana.db" "$ref/Service/grafana/data/grafana.db"
        rm -rf "$ref/Service/grafana/plugins-bundled/gel-0.6.0"
    fi
    echo "$ref"
}

check_installed() { # DIR [EXCLUDE...]: the product tree, apart from the substitute programs' log
    local dir=$1 ref
    shift
    ref=$(reference_tree)
    diff <(tree_list "$ref" ./Log/tools.log "$@") <(tree_list "$dir" ./Log/tools.log "$@") >&2 ||
        fail "the tree in $dir differs from the product"
}

working_files_gone() { [ ! -e "$run/KestrelmountTemp" ] && [ ! -e "$run/KestrelmountTemp.zip" ]; }
check_working_files_gone() { working_files_gone || fail "working files left in $run"; }

# The clean-up after a failure runs while the box is shown: wait for the disk to settle.
wait_disk() { tm_poll "$@"; }

shown_twice() { [ "$(tm_screen | grep -cF -- "$1")" -ge 2 ]; }

tools_log() { cat "$1/Log/tools.log" 2>/dev/null || true; }

check_service() { # DIR
    local n
    [ -f "$SCRIPT" ] || fail "no init script"
    # Executable, and writable by root alone: it runs as root at every boot.
    same "init script mode" 755 "$(stat -c %a "$SCRIPT")"
    same "init script first line" '#!/bin/bash' "$(head -n 1 "$SCRIPT")"
    same "lines changing into the folder" 3 "$(grep -c "^        cd $1\$" "$SCRIPT")"
    same "lines changing folder" 3 "$(grep -c 'cd ' "$SCRIPT")"
    for n in 2 3 4 5; do
        same "start link rc$n.d" "$SCRIPT" "$(readlink "/etc/rc$n.d/S20Kestrelmountd")"
    done
    for n in 0 1 6; do
        same "kill link rc$n.d" "$SCRIPT" "$(readlink "/etc/rc$n.d/K20Kestrelmountd")"
    done
    same "links" 7 "$(find /etc -name '[SK]20Kestrelmountd' | wc -l)"
    # The script drives the watchdog in the install folder, and refuses other commands.
    local before
    before=$(tools_log "$1")
    "$SCRIPT" stop >/dev/null
    same "watchdog called by the script" "$before"$'\n'"WatchKestrelmount -stop" "$(tools_log "$1")"
    local status=0
    "$SCRIPT" restart >/dev/null || status=$?
    same "status of an unknown command" 1 "$status"
}

check_no_service() {
    [ ! -e "$SCRIPT" ] || fail "an init script was written"
    same "links" 0 "$(find /etc -name '[SK]20Kestrelmountd' | wc -l)"
}

# --- The cases -------------------------------------------------------------------------------

case_fresh_yes() {
    start_installer
    tm_wait "$DEST"
    press_ok_from_start
    tm_wait "Run as Linux service to start ?"
    tm_wait "CopyGrafana DB"
    answer_service yes
    tm_wait "Kestrelmount $VERSION has been installed on your computer."
    tm_wait "Run Kestrelmount Management"
    finish keep
    expect_clean_exit

    check_installed "$DEST"
    check_working_files_gone
    same "product programs called" "Recordkeep -iv $VERSION"$'\n'"KestrelmountMan -setup" \
        "$(tools_log "$DEST")"
    check_service "$DEST"
}

case_fresh_no() {
    start_installer
    press_ok_from_start
    answer_service no
    tm_wait "Run Kestrelmount Management"
    finish clear
    expect_clean_exit

    check_installed "$DEST"
    check_working_files_gone
    same "product programs called" "Recordkeep -iv $VERSION" "$(tools_log "$DEST")"
    check_no_service
}

case_upgrade() {
    install_fresh yes keep
    # The user's data in the kept folders, a changed and an added file elsewhere.
    echo "# changed by the administrator" >>"$DEST/conf/kestrelmount.conf"
    echo "notes" >"$DEST/sqlite/notes.txt"
    echo "an old log" >"$DEST/Log/old.log"
    echo "new samples" >"$DEST/InfluxDB/data/kestrel/shard1.tsm"
    echo "changed" >"$DEST/README"
    echo "changed" >"$DEST/web/app/section1/part1/page1.html"
    echo "kept" >"$DEST/extra.txt"
    local kept db log
    kept=$(tree_list "$DEST" ./Log/tools.log ./sqlite/Kestrelmount.db | grep -E '^\./(sqlite|Log|conf|InfluxDB/data)(/| )')
    db=$(cat "$DEST/sqlite/Kestrelmount.db")
    log=$(tools_log "$DEST")

    # The folder comes back from the init script.
    start_installer
    tm_wait "$DEST"
    press_ok_from_start
    tm_wait "has been installed on your computer."
    tm_has "Run Kestrelmount Management" && fail "the completion window of an upgrade offers the management program"
    finish keep
    same "exit status" 0 "$(tm_wait_exit)"
    # The server stays stopped: the plain terminal says so, and how to start it, once the
    # window is gone.
    tm_wait "The server was stopped for the upgrade and is not running now."
    tm_wait "Start it with: $SCRIPT start"
    expect_closing_line "$TITLE: upgraded the installation in \"$DEST\"; the server was stopped and is not running now. The run is recorded in $RECORD."
    expect_clean_exit

    # The record of both runs, appended, for root alone; every line of the window is in it.
    same "record" "-rw------- 1 root" "$(stat -c '%A %h %U' "$RECORD")"
    same "record of the runs" "$TITLE started
Run started: version $VERSION, destination \"$DEST\"
Run ended: installed
$TITLE ended: installed in \"$DEST\"; service registered: /etc/init.d/Kestrelmountd
$TITLE started
Run started: version $VERSION, destination \"$DEST\"
Run ended: upgraded
$TITLE ended: upgraded the installation in \"$DEST\"; the server was stopped and is not running now" "$(record_frame)"
    same "runs extracted" 2 "$(grep -c '\] Extract: ZIP file$' "$RECORD")"
    same "destinations logged" 2 "$(grep -c "\] Destination Folder-> $DEST\$" "$RECORD")"
    same "README moved in each run" 2 "$(grep -c "\] README Copy to $DEST\$" "$RECORD")"

    same "kept folders" "$kept" \
        "$(tree_list "$DEST" ./Log/tools.log ./sqlite/Kestrelmount.db | grep -E '^\./(sqlite|Log|conf|InfluxDB/data)(/| )')"
    same "database after the schema tool" "$db"$'\n'"schema $VERSION" "$(cat "$DEST/sqlite/Kestrelmount.db")"
    same "product programs called" "$log
Buildranker $VERSION
WatchKestrelmount -stop
WatchKestrelmount -stop
Schemasmith -path $DEST/sqlite/Kestrelmount.db -target $VERSION
Recordkeep -nv $VERSION" "$(tools_log "$DEST")"
    same "file the archive does not have" kept "$(cat "$DEST/extra.txt")"
    check_installed "$DEST" ./sqlite ./Log ./conf ./InfluxDB/data ./extra.txt
    check_working_files_gone
}

case_downgrade() {
    install_fresh no clear
    echo 9.0.0 >"$DEST/VERSION"
    local before tools
    before=$(tree_list "$DEST" ./Log/tools.log)
    tools=$(tools_log "$DEST")

    start_installer
    press_ok_from_start
    # The box, centred on the screen, may cover the log: its line is read once the box is gone.
    tm_wait " Warning "
    tm_wait "carries $VERSION and does not"
    wait_disk "working files left after the refusal" working_files_gone
    same "installation after the refusal" "$before" "$(tree_list "$DEST" ./Log/tools.log)"
    # The server is never stopped: only the installed version comparer ran.
    same "product programs called before the refusal" "$tools"$'\n'"Buildranker $VERSION" \
        "$(tools_log "$DEST")"
    read_box
    tm_keys Enter
    box_gone " Warning "
    tm_wait "[WARNING]Kestrelmount 9.0.0 is installed in $DEST"

    # The controls are back: OK runs again (and is refused again), Cancel quits.
    local xy
    xy=$(tm_find " OK ")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_wait " Warning "
    tm_wait "carries $VERSION and does not"
    read_box
    tm_keys Enter
    box_gone " Warning "
    tm_wait "[WARNING]Kestrelmount 9.0.0 is installed in $DEST"
    xy=$(tm_find "Cancel")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_wait "Are you sure you want to quit"
    tm_keys Tab Enter
    expect_clean_exit "$EXIT_REFUSED"
    same "installation after two refusals" "$before" "$(tree_list "$DEST" ./Log/tools.log)"
    check_working_files_gone
}

case_damaged() {
    local fresh=/usr/local/KmFresh
    start_installer "$pack/kestrelmount-setup-damaged"
    type_destination "$DEST" "$fresh"
    tm_keys Tab Tab Enter
    tm_wait "[ERROR]"
    tm_wait " Error "
    wait_disk "the folder the run made was not removed" test ! -e "$fresh"
    wait_disk "working files left after the failure" working_files_gone
    read_box
    tm_keys Enter
    box_gone " Error "

    # A sound copy replaces the damaged file; the window takes another run.
    cp "$pack/kestrelmount-setup" "$run/sound"
    mv "$run/sound" "$run/kestrelmount-setup"
    type_destination "$fresh" "$DEST"
    tm_keys Tab Tab Enter
    answer_service no
    finish clear
    expect_clean_exit
    check_installed "$DEST"
    check_working_files_gone
    [ ! -e "$fresh" ] || fail "$fresh is back"
}

case_cancel() {
    start_installer
    press_cancel_from_start
    tm_wait "Are you sure you want to quit"
    tm_keys Enter # "No" is the default
    tm_wait_gone "Are you sure you want to quit"
    tm_wait "$TITLE"
    # Cancel still has the focus. A button ignores Enter while it shows its pressed look (100 ms
    # after the Enter that opened the question); a person never answers that fast, this script can.
    sleep 0.3
    tm_keys Enter
    tm_wait "Are you sure you want to quit"
    tm_keys Tab Enter
    expect_clean_exit "$EXIT_NO_RUN"
    [ ! -e "$DEST" ] || fail "$DEST was made"
    check_working_files_gone
}

# Opens the folder dialog from the window just started (the button is focused) and walks its
# list down to "KmChosen/", one of the folders of /usr/local.
dialog_to_chosen() {
    tm_keys Enter
    tm_wait "Selected folder:"
    tm_wait "KmChosen/"
    # The list starts on its first line, ".."; walk down to the folder.
    local top target i
    top=$(tm_find "..")
    target=$(tm_find "KmChosen/")
    for ((i = ${top#* }; i < ${target#* }; i++)); do tm_keys Down; done
    # Selecting a folder in the list puts its name into the edit field as well.
    tm_poll "the folder did not reach the edit field" shown_twice "KmChosen/"
}

case_destination_dialog() {
    local chosen=/usr/local/KmChosen
    mkdir "$chosen"
    start_installer
    dialog_to_chosen
    tm_keys Tab Tab Enter # over "OK" (open) to "Select"
    tm_wait_gone "Selected folder:"
    tm_wait "Selected Folder-> $chosen"
    press_ok_from_start
    answer_service no
    finish clear
    expect_clean_exit
    check_installed "$chosen"
    [ ! -e "$DEST" ] || fail "$DEST was made"
}

# Select takes the folder highlighted in the folder shown, also when the name field held a name
# from the folder left behind: at the top of the tree (no ".." there) the first folder is
# highlighted at once.
case_folder_select() {
    mkdir /usr/local/KmChosen
    # The first entry the dialog lists at "/": folders only (a link counts as a file), ordered by
    # their lower-case names.
    local first
    first=$(find / -mindepth 1 -maxdepth 1 -type d -printf '%f\n' |
        while IFS= read -r n; do printf '%s\t%s\n' "$(printf %s "$n" | tr 'A-Z' 'a-z')" "$n"; done |
        LC_ALL=C sort | head -n 1 | cut -f 2)
    [ -n "$first" ] || fail "no folder at /"
    start_installer
    dialog_to_chosen
    # Backspace in the list goes up: /usr, then /.
    tm_keys BSpace
    tm_wait_gone "KmChosen/"
    tm_keys BSpace
    tm_wait_gone "share/"
    tm_wait "$first/"
    tm_keys Tab Tab Enter # over "OK" (open) to "Select"
    tm_wait_gone "Selected folder:"
    tm_wait "Selected Folder-> /$first"
    local xy
    xy=$(tm_find "Cancel")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_wait "Are you sure you want to quit"
    tm_keys Tab Enter
    expect_clean_exit "$EXIT_NO_RUN"
    [ ! -e "$DEST" ] || fail "$DEST was made"
}

case_mouse() {
    start_installer
    local before after bx by
    before=$(tm_find "$TITLE")
    bx=${before% *}
    by=${before#* }
    tm_drag $((bx + 2)) "$by" $((bx + 7)) $((by + 3))
    tm_wait_at "$TITLE" $((bx + 5)) $((by + 3))
    after=$(tm_find " OK ")
    # shellcheck disable=SC2086
    tm_click $after
    tm_wait "Run as Linux service to start ?"
    read_box
    after=$(tm_find "Yes")
    # shellcheck disable=SC2086
    tm_click $after
    tm_wait_gone "Run as Linux service to start ?"
    finish keep
    expect_clean_exit
    check_installed "$DEST"
    check_service "$DEST"
}

case_quit_refused() {
    start_installer
    press_ok_from_start
    tm_wait "Run as Linux service to start ?"
    read_box
    tm_keys C-q C-q
    # The refusal stays in view in a box of its own, which the command typed again never closes.
    tm_wait "The installation is running;"
    tm_keys C-q C-q
    [ ! -f "$TM_DIR/status" ] || fail "the program ended during the run"
    wait_disk "the refusal was not recorded" grep -qF "[WARNING]The installation is running" "$RECORD"
    read_box
    tm_keys Enter
    box_gone "The installation is running;"
    answer_service yes
    finish keep
    expect_clean_exit
    check_installed "$DEST"
    check_service "$DEST"
}

case_resize() {
    start_installer
    press_ok_from_start
    tm_resize 100 30 # while the run goes on
    tm_wait "Run as Linux service to start ?"
    read_box
    # Maximized (the middle title-bar button), the question fills the screen, so where its close
    # button stands shows the size the program last drew at.
    local xy
    xy=$(tm_find "[_^]=")
    tm_click $((${xy% *} + 2)) "${xy#* }"
    tm_wait_at "[X]" 97 0
    tm_resize 80 24
    tm_wait_at "[X]" 77 0
    tm_resize "$WIDTH" "$HEIGHT"
    tm_wait_at "[X]" $((WIDTH - 3)) 0
    tm_wait "Run as Linux service to start ?"
    answer_service yes
    finish keep
    expect_clean_exit
    check_installed "$DEST"
    check_service "$DEST"
}

# Ctrl+W Enter with OK focused maximizes the window and does nothing else: no run starts.
case_ctrl_w_enter() {
    start_installer
    local xy
    xy=$(tm_find "[X]")
    tm_keys Tab Tab Tab # to OK
    tm_keys C-w Enter
    tm_wait_at "[X]" $((WIDTH - 3)) 0
    tm_keys C-w Enter # and back: once this shows, the first Enter has been handled
    tm_wait_at "[X]" "${xy% *}" "${xy#* }"
    tm_has "Destination Folder-> " && fail "the Enter of the window command pressed OK"
    [ ! -e "$DEST" ] || fail "a run started: $DEST was made"
    tm_keys Tab Enter # Cancel, and "Yes" to its question
    tm_wait "Are you sure you want to quit"
    tm_keys Tab Enter
    expect_clean_exit "$EXIT_NO_RUN"
    [ ! -e "$DEST" ] || fail "$DEST was made"
    check_working_files_gone
    check_no_service
}

# Enter pressed twice on OK, 150 ms apart: the second press does not answer the service
# question the run asks meanwhile.
case_double_enter() {
    start_installer
    tm_keys Tab Tab Tab Enter
    sleep 0.15
    tm_keys Enter
    tm_wait "Run as Linux service to start ?"
    sleep 1
    tm_has "Run as Linux service to start ?" || fail "the question was answered by the second press"
    [ ! -e "$SCRIPT" ] || fail "the question was answered by the second press: $SCRIPT was written"
    answer_service no
    finish clear
    expect_clean_exit
    check_installed "$DEST"
    check_no_service
}

# Between the extraction and the move the old installation's version comparer runs; here it gives
# the working folder's name to a folder of another user, open to all, with a watchdog of its own.
# Nothing of that folder may reach the installation, and the run fails naming the working folder.
# Cases that plant files of another user need one. A private user namespace maps only root
# (scripts/arm-binfmt makes one for the armhf cases where the machine has no ARM handler of its
# own): there such a case is skipped, and says why.
need_other_user() {
    : >"$work/uid-probe"
    if ! chown 65534 "$work/uid-probe" 2>/dev/null; then
        echo "skipped: no user but root in this user namespace; the case plants files of another user"
        exit 77
    fi
    rm -f "$work/uid-probe"
}

# The installation's version comparer, which runs before the extraction, plants a working folder
# of another user with a watchdog of its own: it is never taken for the run's, nothing of it is
# installed and its watchdog never runs. (A folder swapped between the extraction and the move
# is the unit tests' part: no program runs there.)
case_swapped_working_folder() {
    need_other_user
    install_fresh no clear
    cat >"$DEST/Buildranker" <<'SH'
#!/bin/sh
mv KestrelmountTemp KestrelmountTemp.unpacked 2>/dev/null
mkdir -p KestrelmountTemp/bin
printf '#!/bin/sh\ntouch /tmp/km-e2e-planted-ran\n' >KestrelmountTemp/WatchKestrelmount
echo planted >KestrelmountTemp/bin/planted
chmod -R 0777 KestrelmountTemp
chown -R 65534 KestrelmountTemp
SH
    chmod 0755 "$DEST/Buildranker"

    start_installer
    press_ok_from_start
    tm_wait "has been installed on your computer."
    finish keep
    expect_clean_exit
    grep -rlq planted "$DEST" && fail "the planted tree reached $DEST"
    [ ! -e /tmp/km-e2e-planted-ran ] || fail "the planted watchdog ran"
    check_working_files_gone
}

# A folder of another user holding the product's programs: they are not run as root; the
# installation itself goes on.
case_programs_of_another_user() {
    need_other_user
    local dest=$work/x
    mkdir "$dest"
    printf '#!/bin/sh\ntouch %q\n' "$work/planted-ran" >"$dest/WatchKestrelmount"
    chmod 0755 "$dest/WatchKestrelmount"
    chown -R 65534 "$dest"
    # The folder of a fresh installation an interrupted run began (its mark beside it): the run
    # finishes it without asking about what the folder holds, and still runs nothing of the
    # other user's.
    : >"$work/.x.kmaside.fresh"
    start_installer
    type_destination "$DEST" "$dest"
    tm_keys Tab Tab Enter
    tm_wait "Run as Linux service to start ?"
    # The service question, centred over the window, covers the log's middle: the whole line is
    # read from the run's record once the program has ended.
    tm_wait "[WARNING]Not"
    answer_service no
    finish clear
    expect_clean_exit
    grep -qF "[WARNING]Not running $dest/Recordkeep" "$RECORD" ||
        fail "no warning for the other user's Recordkeep in the record"
    [ ! -e "$work/planted-ran" ] || fail "the other user's watchdog ran as root"
    [ -z "$(tools_log "$dest")" ] || fail "a program in the other user's folder ran: $(tools_log "$dest")"
    check_installed "$dest" ./WatchKestrelmount
}

# An installation whose database is a link to a data disk that is not mounted is upgraded: its
# link, configuration and log stay.
case_dangling_database() {
    install_fresh no clear
    rm "$DEST/sqlite/Kestrelmount.db"
    ln -s /mnt/km-data-disk/Kestrelmount.db "$DEST/sqlite/Kestrelmount.db"
    echo "# changed by the administrator" >>"$DEST/conf/kestrelmount.conf"
    local kept log
    kept=$(tree_list "$DEST" ./Log/tools.log | grep -E '^\./(sqlite|Log|conf|InfluxDB/data)(/| )')
    log=$(tools_log "$DEST")

    start_installer
    press_ok_from_start
    tm_wait "has been installed on your computer."
    tm_has "Run Kestrelmount Management" && fail "taken for a fresh installation"
    finish keep
    expect_clean_exit
    same "link to the data disk" /mnt/km-data-disk/Kestrelmount.db "$(readlink "$DEST/sqlite/Kestrelmount.db")"
    same "kept folders" "$kept" \
        "$(tree_list "$DEST" ./Log/tools.log | grep -E '^\./(sqlite|Log|conf|InfluxDB/data)(/| )')"
    same "product programs called" "$log
Buildranker $VERSION
WatchKestrelmount -stop
Schemasmith -path $DEST/sqlite/Kestrelmount.db -target $VERSION
Recordkeep -nv $VERSION" "$(tools_log "$DEST")"
    check_working_files_gone
}

# A folder with a blank: the init script changes into it whole, and the next start offers it.
case_destination_with_blank() {
    local dest="/usr/local/my product"
    start_installer
    type_destination "$DEST" "$dest"
    tm_keys Tab Tab Enter
    answer_service yes
    finish clear
    expect_clean_exit
    check_installed "$dest"
    local before
    before=$(tools_log "$dest")
    (cd / && "$SCRIPT" stop >/dev/null) || fail "the init script's stop failed"
    same "watchdog called by the script" "$before"$'\n'"WatchKestrelmount -stop" "$(tools_log "$dest")"

    start_installer
    tm_wait "$dest"
    press_cancel_from_start
    tm_wait "Are you sure you want to quit"
    tm_keys Tab Enter
    expect_clean_exit "$EXIT_NO_RUN"
}

# Destinations the move could not use are told before the archive is copied out; each leaves the
# window ready for another.
case_unusable_destinations() {
    mkdir /usr/local/km-ro
    mount -t tmpfs -o ro,size=64k km-ro /usr/local/km-ro
    echo "a file" >/usr/local/km-file
    local prev=$DEST dest why
    start_installer
    for dest in /usr/local/km-ro/Kestrelmount /usr/local/km-file /proc/km-e2e/Kestrelmount; do
        case $dest in
            */km-ro/*) why="Read-only file system" ;;
            */km-file) why="Not a directory" ;;
            *) why="/proc/km-e2e" ;;
        esac
        type_destination "$prev" "$dest"
        tm_keys Tab Tab Enter
        tm_wait " Error "
        tm_wait "$why"
        tm_has "Extract: ZIP file" && fail "$dest: the archive was copied out first"
        [ ! -e "$run/KestrelmountTemp.zip" ] || fail "$dest: a working archive was made"
        read_box
        tm_keys Enter
        box_gone " Error "
        prev=$dest
    done
    same "the file" "a file" "$(cat /usr/local/km-file)"
    [ ! -e /usr/local/Kestrelmount ] || fail "the default folder was made"
    quit_by_cancel "$EXIT_FAILED"
}

# A fresh run into a long new path whose move fails: every folder it made goes, none that was
# there, before the window is handed back with the bar at 0.
case_cleanup_deep_path() {
    local top=/usr/local/km-deep dest
    dest=$top
    while [ ${#dest} -lt 3790 ]; do dest=$dest/$(printf 'd%.0s' $(seq 250)); done
    dest=$dest/$(printf 'k%.0s' $(seq $((4040 - ${#dest} - 1))))
    mkdir /usr/local/km-was-there
    start_installer
    local xy
    xy=$(tm_find "$DEST")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_keys C-r
    tm_type "$dest"
    tm_wait "dddd/kkkkk" # the field shows the end of it
    tm_keys Tab Tab Enter
    # The box shows the whole path, so it may fill the screen: the log and the bar are read
    # once it is closed. (That the clean-up ends before the controls come back is the unit
    # tests' part.)
    tm_wait " Error "
    read_box
    tm_keys Enter
    box_gone " Error "
    tm_wait "[ERROR]"
    tm_wait " 0%"
    [ ! -e "$top" ] || fail "folders the run made are left: $(find "$top" -maxdepth 0 -printf '%p')"
    working_files_gone || fail "working files left when the window came back"
    [ -d /usr/local/km-was-there ] || fail "a folder that was there is gone"
    quit_by_cancel "$EXIT_FAILED"
}

# --- Faults on the way ---------------------------------------------------------------------
# A full disk, a read-only file system, a failed service registration, a damaged installer file
# and a signal mid-way. Each case checks the box and its "[ERROR]" line, the disk before and
# after, the window afterwards, and that a run without the fault then succeeds.

# Everything below DIR: type, mode, size and content hash of each file, mode of each folder,
# each link's target. Entries at or below an EXCLUDEd path are left out. (Folder sizes and times
# are not part of it: a folder emptied and filled again may keep a larger size.)
manifest() { # DIR [EXCLUDE...]
    local dir=$1
    shift
    (
        cd "$dir"
        find . -mindepth 1 \( -type f -printf '%p f %m %s\n' \) -o \( -type d -printf '%p/ d %m\n' \) \
            -o \( -type l -printf '%p l -> %l\n' \) -o -printf '%p %y %m\n'
        find . -type f -exec sha256sum {} + | sed 's/^\([0-9a-f]*\)  \(.*\)$/\2 sha256 \1/'
    ) | awk -v ex="$*" '
        BEGIN { n = split(ex, skip, " ") }
        { for (i = 1; i <= n; i++)
              if (index($0, skip[i] "/") == 1 || index($0, skip[i] " ") == 1) next
          print }' | LC_ALL=C sort
}

# The folders an upgrade keeps. The substitute programs append to Log/tools.log themselves (the
# watchdog's -stop in every run that passes its checks), so that one file is left out, and so is what else
# is named (the database, which a successful upgrade's schema tool changes).
kept_manifest() { # DIR [EXCLUDE...]
    local dir=$1
    shift
    manifest "$dir" ./Log/tools.log "$@" | grep -E '^\./(sqlite|Log|conf|InfluxDB/data)(/| )'
}

# An installation as a fresh run leaves it, with the administrator's changes in the folders an
# upgrade keeps and elsewhere.
lay_installation() { # DIR
    cp -a "$(reference_tree)" "$1"
    echo "# changed by the administrator" >>"$1/conf/kestrelmount.conf"
    chmod 0640 "$1/conf/kestrelmount.conf"
    echo "notes" >"$1/sqlite/notes.txt"
    echo "an old log" >"$1/Log/old.log"
    echo "new samples" >"$1/InfluxDB/data/kestrel/shard1.tsm"
    chmod 0700 "$1/InfluxDB/data/kestrel"
    echo "changed" >"$1/README"
    echo "kept" >"$1/extra.txt"
}

# DIR upgraded from the installation whose manifest was BEFORE: the kept folders as they were
# (the database with the schema tool's line added), the rest the product's, and the file the
# archive does not have still there.
check_upgraded() { # DIR BEFORE
    same_lines "kept folders" "$(grep -E '^\./(sqlite|Log|conf|InfluxDB/data)(/| )' <<<"$2" |
        grep -v '^\./sqlite/Kestrelmount\.db ')" "$(kept_manifest "$1" ./sqlite/Kestrelmount.db)"
    same "database after the schema tool" \
        "$(cat "$(reference_tree)/sqlite/Kestrelmount.db")"$'\n'"schema $VERSION" \
        "$(cat "$1/sqlite/Kestrelmount.db")"
    check_installed "$1" ./sqlite ./Log ./conf ./InfluxDB/data ./extra.txt
    same "file the archive does not have" kept "$(cat "$1/extra.txt")"
}

# Starts INSTALLER in FOLDER, from a copy outside it: a small file system there holds only the
# working files.
start_installer_in() { # FOLDER INSTALLER
    cp "$2" "$work/setup"
    tm_start "$WIDTH" "$HEIGHT" "$1" "$work/setup"
    tm_wait "$TITLE"
    tm_wait "Destination Folder"
}

# The installer started in the case's place (replaced while the window is up, it is read afresh
# at the next run).
swap_installer() { # INSTALLER
    cp "$1" "$work/setup.new"
    mv "$work/setup.new" "$work/setup"
}

count_in_record() { grep -cF -- "$1" "$RECORD" || true; }
more_in_record() { [ "$(count_in_record "$1")" -gt "$2" ]; } # TEXT COUNT

# OK, by a click: the run it starts is the next "Run started" line of the record, which shows
# the button was enabled.
press_ok() {
    local runs xy
    runs=$(count_in_record "] Run started: ")
    xy=$(tm_find " OK ")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_poll "OK started no run" more_in_record "] Run started: " "$runs"
}

ERRORS=0 # "[ERROR]" lines so far in the record
runs_ended() { [ "$(count_in_record "] Run ended: ")" -ge "$(count_in_record "] Run started: ")" ]; }

# The error box, its "[ERROR]" line naming WHY (read from the record: the box wraps long texts),
# the run's outcome in the record (failed, unless OUTCOME says otherwise), and, once the box is
# closed, the line in the log list.
expect_error() { # WHY [OUTCOME]
    local outcome=${2:-failed}
    ERRORS=$((ERRORS + 1))
    tm_wait " Error "
    tm_poll "no run ended after the error" runs_ended
    same "[ERROR] lines" "$ERRORS" "$(count_in_record "] [ERROR]")"
    grep -F "] [ERROR]" "$RECORD" | tail -n 1 | grep -qF -- "$1" ||
        fail "the last [ERROR] line does not say \"$1\": $(grep -F "] [ERROR]" "$RECORD" | tail -n 1)"
    grep -F "] Run ended: " "$RECORD" | tail -n 1 | grep -qF "] Run ended: $outcome" ||
        fail "the run did not end as $outcome: $(grep -F "] Run ended: " "$RECORD" | tail -n 1)"
    read_box
    tm_keys Enter
    box_gone " Error "
    tm_wait "[ERROR]"
}

# The window ready again: the bar back at 0 (the next step presses OK, or Cancel).
expect_ready() { tm_wait " 0%"; }

# Nothing of the run left beside the destination: no set-aside folder, no working files.
check_no_leftovers() { # PARENT
    check_working_files_gone
    local left
    left=$(find "$1" -maxdepth 1 -name '.*kmaside*')
    [ -z "$left" ] || fail "a set-aside folder was left: $left"
}

# Sets a tmpfs's size (kibibytes) or another mount option.
remount() { mount -o "remount,$2" "$1"; }
used_kib() { df -k --output=used "$1" | tail -n 1 | tr -d ' '; }

# The disk cases' two small file systems, set in the caller's cwd, small and dest: the current
# folder (64 KiB: full during the copy-out) and /usr/local/km-small, the destination's parent.
disk_fault_mounts() {
    cwd=$work/cwd
    small=/usr/local/km-small
    dest=$small/Kestrelmount
    mkdir "$cwd" "$small"
    mount -t tmpfs -o size=64k,mode=0755 km-cwd "$cwd"
    MOUNTS+=("$cwd")
    mount -t tmpfs -o size=64m,mode=0755 km-small "$small"
}

# Makes the fault of one step of the disk cases, each from what the step before left, and sets
# the caller's why to the error expected. MOVE_SIZE is the size of the destination's parent for
# the move step; "room" leaves room for the set-aside folder and a little more, not for the new
# tree.
disk_fault() { # STEP MOVE_SIZE
    case $1 in
        copy-out) why="The current folder $cwd has " ;;
        extraction)
            remount "$cwd" size=1m
            why="The current folder $cwd has " ;;
        move)
            local size=$2
            [ "$size" = room ] && size=$(($(used_kib "$small") + 512))k
            remount "$cwd" size=64m
            remount "$small" size="$size"
            why="The destination folder $dest has " ;;
        cwd-read-only)
            remount "$small" size=64m
            remount "$cwd" ro
            why="Setup cannot write its working files into the current folder $cwd: Read-only file system" ;;
        parent-read-only | destination-read-only)
            remount "$cwd" rw
            remount "$small" ro
            why="Read-only file system" ;;
        cut-short)
            remount "$small" rw
            swap_installer "$work/setup-cut"
            why="cannot parse the archive offset" ;;
        *) fail "no disk fault $1" ;;
    esac
}

# A fresh installation, failed in each way in one window; then one that succeeds.
case_disk_full_fresh() {
    local cwd small dest
    disk_fault_mounts
    run=$cwd
    start_installer_in "$cwd" "$pack/kestrelmount-setup"
    type_destination "$DEST" "$dest"

    local step why
    for step in copy-out extraction move cwd-read-only parent-read-only; do
        disk_fault "$step" 1m
        press_ok
        # Everything but the read-only parent is known before anything is written: refused.
        expect_error "$why" "$([ "$step" = parent-read-only ] && echo failed || echo refused)"
        [ ! -e "$dest" ] || fail "$step: the destination the run made is left"
        check_no_leftovers "$small"
        [ "$step" = parent-read-only ] || expect_ready
    done
    # The Destination Folder button and the edit field take input again too.
    local xy
    xy=$(tm_find "Destination Folder")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_wait "Selected folder:"
    tm_keys Escape
    tm_wait_gone "Selected folder:"
    type_destination "$dest" /usr/local/km-other
    type_destination /usr/local/km-other "$dest"
    remount "$small" rw

    press_ok
    answer_service no
    finish clear
    expect_clean_exit
    check_installed "$dest"
    check_no_leftovers "$small"
    same "runs refused" 4 "$(count_in_record "] Run ended: refused")"
    same "runs failed" 1 "$(count_in_record "] Run ended: failed")"
    same "runs installed" 1 "$(count_in_record "] Run ended: installed")"
}

# An upgrade, failed in each way in one window, the installation as before after each; then one
# that succeeds and keeps the administrator's data.
case_disk_full_upgrade() {
    local cwd small dest before
    disk_fault_mounts
    lay_installation "$dest"
    before=$(manifest "$dest" ./Log/tools.log)
    head -c -20000 "$pack/kestrelmount-setup" >"$work/setup-cut"
    run=$cwd
    start_installer_in "$cwd" "$pack/kestrelmount-setup"
    type_destination "$DEST" "$dest"

    local step why
    for step in copy-out extraction move cwd-read-only destination-read-only cut-short; do
        disk_fault "$step" room
        press_ok
        expect_error "$why" "$([ "$step" = destination-read-only ] && echo failed || echo refused)"
        same_lines "$step: the installation" "$before" "$(manifest "$dest" ./Log/tools.log)"
        check_no_leftovers "$small"
        expect_ready
    done
    swap_installer "$pack/kestrelmount-setup"

    press_ok
    finish keep
    same "exit status" 0 "$(tm_wait_exit)"
    expect_closing_line "$TITLE: upgraded the installation in \"$dest\"; the server was stopped and is not running now. The run is recorded in $RECORD."
    expect_clean_exit
    check_upgraded "$dest" "$before"
    check_no_leftovers "$small"
    same "runs refused" 5 "$(count_in_record "] Run ended: refused")"
    same "runs failed" 1 "$(count_in_record "] Run ended: failed")"
    same "runs upgraded" 1 "$(count_in_record "] Run ended: upgraded")"
}

# A truncated installer file and trailers that are not 13 digits: refused before anything is made,
# the window ready for the next; a sound copy then installs.
case_bad_installer_files() {
    local setup=$pack/kestrelmount-setup size bad=$work/bad
    size=$(stat -c %s "$setup")
    local offset
    offset=$(tail -c 14 "$setup" | head -c 13)
    mkdir "$bad"
    # The end lost (the trailer with it), as a copy cut short leaves it.
    head -c $((size - 20000)) "$setup" >"$bad/cut-short"
    # The archive's end lost, the trailer kept.
    { head -c $((size - 14 - 20000)) "$setup"; tail -c 14 "$setup"; } >"$bad/archive-cut"
    # Trailers that are not 13 digits and a line feed.
    { head -c $((size - 14)) "$setup"; printf '%s' "${offset:0:6}x${offset:7}"; echo; } >"$bad/letter"
    { head -c $((size - 14)) "$setup"; printf '%s' "${offset:1}"; echo; } >"$bad/twelve-digits"
    { head -c $((size - 14)) "$setup"; printf '             \n'; } >"$bad/blanks"
    { head -c $((size - 14)) "$setup"; printf '%s' "9999999999999"; echo; } >"$bad/past-the-end"

    run=$work/cwd
    mkdir "$run"
    start_installer_in "$run" "$setup"
    local name why
    for name in cut-short archive-cut letter twelve-digits blanks past-the-end; do
        case $name in
            archive-cut) why="not a ZIP archive" ;;
            past-the-end) why="the archive offset 9999999999999 lies outside" ;;
            *) why="cannot parse the archive offset" ;;
        esac
        swap_installer "$bad/$name"
        press_ok
        expect_error "$why" refused
        [ ! -e "$DEST" ] || fail "$name: the destination the run made is left"
        check_no_leftovers /usr/local
        expect_ready
    done
    swap_installer "$setup"
    press_ok
    answer_service no
    finish clear
    expect_clean_exit
    check_installed "$DEST"
    check_no_leftovers /usr/local
}

# The service registration fails (no run-level folders, or read-only ones): the product stays installed, only Cancel
# is left, the working files are gone. The next run, with the folders back, upgrades it.
case_service_fails() {
    # Only ever inside the sandbox's overlay of /etc.
    same "file system of /etc" overlayfs "$(stat -f -c %T /etc)"
    local rc=(/etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d) d why
    if rm -rf "${rc[@]}" /etc/init.d/rc0.d 2>/dev/null; then
        why="No such file or directory"
    else
        # An overlay made in a user namespace cannot hide a folder of its lower layer: the
        # folders are made read-only instead.
        for d in "${rc[@]}"; do
            mkdir -p "$d"
            mount -t tmpfs -o ro,size=64k km-rc "$d"
        done
        why="Read-only file system"
    fi
    local script_before
    script_before=$(cat "$SCRIPT" 2>/dev/null || echo none)
    start_installer
    press_ok_from_start
    answer_service yes
    expect_error "$why" "installed, service registration failed"
    tm_wait "but it is not registered as a service"
    check_installed "$DEST"
    check_working_files_gone
    check_no_leftovers /usr/local
    same "init script after the failed registration" "$script_before" \
        "$(cat "$SCRIPT" 2>/dev/null || echo none)"

    # OK and the Destination Folder button are disabled: neither starts anything.
    local runs xy
    runs=$(count_in_record "] Run started: ")
    xy=$(tm_find " OK ")
    # shellcheck disable=SC2086
    tm_click $xy
    xy=$(tm_find "Destination Folder")
    # shellcheck disable=SC2086
    tm_click $xy
    sleep 1
    same "runs after OK was pressed" "$runs" "$(count_in_record "] Run started: ")"
    tm_has "Selected folder:" && fail "the Destination Folder button opened the folder dialog"
    quit_by_cancel "$EXIT_FAILED"
    check_installed "$DEST"

    for d in "${rc[@]}"; do
        if mountpoint -q "$d"; then umount "$d"; else mkdir -p "$d"; fi
    done
    start_installer
    tm_wait "$DEST"
    press_ok_from_start
    finish keep
    expect_clean_exit
    check_installed "$DEST" ./sqlite/Kestrelmount.db
    same "database after the schema tool" \
        "$(cat "$(reference_tree)/sqlite/Kestrelmount.db")"$'\n'"schema $VERSION" \
        "$(cat "$DEST/sqlite/Kestrelmount.db")"
    check_working_files_gone
    same "runs upgraded" 1 "$(count_in_record "] Run ended: upgraded")"
}

# --- Interrupted runs ----------------------------------------------------------------------
# SIGTERM or SIGHUP while the bigger product is unpacked or moved. The process is stopped
# (SIGSTOP) as soon as the disk shows the step, so the signal lands inside it however fast the
# machine is; then it gets the signal and is continued. It must give the terminal back, end by
# that signal, and the next run must find the destination as before the interrupted one (the
# version comparer of an upgrade, which runs after that recovery and before the move, takes the
# destination's manifest) and succeed.

# The installer's process: the child of the pane's shell.
installer_pid() { pgrep -P "$(tm list-panes -F '#{pane_pid}')" | head -n 1; }

# Until CMD succeeds, checking often (the step may last well under a second).
poll_quick() { # WHAT CMD...
    local what=$1 end=$((SECONDS + TM_WAIT))
    shift
    until "$@"; do
        [ $SECONDS -le $end ] || tm_fail "$what"
        [ ! -f "$TM_DIR/status" ] || tm_fail "the program ended before: $what"
        sleep 0.01
    done
}

unpacking() { compgen -G "$run/KestrelmountTemp/*" >/dev/null; }
ASIDE=/usr/local/.Kestrelmount.kmaside
moving() { [ -f "$ASIDE/journal" ] && compgen -G "$DEST/*" >/dev/null; }
moved_something() { compgen -G "$ASIDE/tree/*" >/dev/null; }

interrupted_run() { # SIGNAL extraction|move fresh|upgrade
    local sig=$1 step=$2 kind=$3 before pid status number
    PRODUCT=$pack/sample-big.zip
    number=$(kill -l "$sig")
    if [ "$kind" = upgrade ]; then
        lay_installation "$DEST"
        # The version comparer, run after the recovery, takes the manifest.
        { declare -f manifest; echo 'manifest "$@"'; } >"$work/manifest.sh"
        printf '#!/bin/sh\n/bin/bash %q %q ./Log/tools.log >%q\n' \
            "$work/manifest.sh" "$DEST" "$work/recovered" >"$DEST/Buildranker"
        before=$(manifest "$DEST" ./Log/tools.log)
    fi

    start_installer "$pack/kestrelmount-setup-big"
    pid=$(installer_pid)
    [ -n "$pid" ] || fail "no installer process"
    press_ok_from_start
    if [ "$step" = extraction ]; then
        poll_quick "the extraction did not begin" unpacking
        kill -STOP "$pid"
        [ ! -e "$ASIDE" ] || fail "the move had begun: too late for the extraction"
    else
        poll_quick "the move did not begin" moving
        if [ "$kind" = upgrade ]; then
            kill -CONT "$pid" # until it has set aside a part of the installation
            poll_quick "the move set nothing aside" moved_something
        fi
        kill -STOP "$pid"
        unpacking || fail "the move was over: too late for it"
    fi
    kill "-$sig" "$pid"
    kill -CONT "$pid"
    same "exit status (by $sig)" $((128 + number)) "$(tm_wait_exit)"
    tm_modes_kept
    tm_has "Destination Folder" && fail "the window is still on the screen"
    tm_end
    if [ "$step" = move ]; then
        # The signal waits until the move has completed: nothing is left half-moved, and the
        # record says how the run ended.
        [ ! -e "$ASIDE" ] || fail "the signal cut the move: its set-aside folder is left"
        same "runs ended by the signal" 1 \
            "$(count_in_record "] Run ended: interrupted by signal $number")"
    elif [ "$kind" = upgrade ]; then
        same_lines "installation after the interrupted extraction" "$before" \
            "$(manifest "$DEST" ./Log/tools.log)"
    else
        # Nothing of the product reached the destination (the folder the run made may stay).
        [ -z "$(ls -A "$DEST" 2>/dev/null)" ] || fail "the interrupted extraction put files in $DEST"
    fi

    rm -f "$work/recovered" # the interrupted run's comparer may have taken one too
    start_installer "$pack/kestrelmount-setup-big"
    press_ok_from_start
    if [ "$kind" = fresh ]; then
        answer_service no
        finish clear
        expect_clean_exit
        check_installed "$DEST"
    else
        finish keep
        expect_clean_exit
        # After a completed move the version comparer that runs is the new tree's.
        if [ "$step" != move ]; then
            same_lines "installation the next run found" "$before" "$(cat "$work/recovered")"
            rm "$work/recovered"
        fi
        check_upgraded "$DEST" "$before"
    fi
    check_no_leftovers /usr/local
    same "restore lines" 0 "$(count_in_record "] Restore: $DEST as it was before an interrupted run")"
    if [ "$step" = move ] && [ "$kind" = fresh ]; then
        same "fresh installations finished" 1 \
            "$(count_in_record "] Finish: the fresh installation into $DEST that an interrupted run began")"
    fi
    same "runs ${kind}d" 1 "$(count_in_record "] Run ended: $([ "$kind" = fresh ] && echo installed || echo upgraded)")"
}

case_sigterm_extraction_fresh() { interrupted_run TERM extraction fresh; }
case_sighup_extraction_upgrade() { interrupted_run HUP extraction upgrade; }
case_sigterm_move_upgrade() { interrupted_run TERM move upgrade; }
case_sighup_move_fresh() { interrupted_run HUP move fresh; }

# The installer's process as it is now: "DESCRIPTORS VMRSS VMHWM" (memory in KiB).
installer_holdings() {
    local pane pid
    pane=$(tm display-message -p '#{pane_pid}')
    pid=$(pgrep -P "$pane" | head -n 1)
    [ -n "$pid" ] || fail "the installer's process is not found"
    echo "$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l)" \
        "$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")" \
        "$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")"
}

# Fifty runs in a row in one sandbox: an installation, then upgrades of it, each answered to its
# end. At its completion window the installer holds as many descriptors in every run, and the
# last upgrade needs no more memory than the first; the figures are printed.
case_endurance() {
    local runs=50 i fds rss hwm first_fds='' db=''
    local -a seen
    for ((i = 1; i <= runs; i++)); do
        start_installer
        tm_wait "$DEST"
        press_ok_from_start
        if [ $i -eq 1 ]; then answer_service yes; fi
        tm_wait "Click Finish to close Setup."
        read -r fds rss hwm < <(installer_holdings)
        seen[i]="$fds $rss $hwm"
        [ -n "$first_fds" ] || first_fds=$fds
        same "descriptors of run $i at its completion window" "$first_fds" "$fds"
        finish keep
        expect_clean_exit
        if [ $i -eq 1 ]; then db=$(cat "$DEST/sqlite/Kestrelmount.db"); fi
    done
    local f1 r1 h1 f2 r2 h2 fl rl hl
    read -r f1 r1 h1 <<<"${seen[1]}"
    read -r f2 r2 h2 <<<"${seen[2]}"
    read -r fl rl hl <<<"${seen[runs]}"
    echo "endurance: at the completion window of run 1 (installation), 2 (first upgrade) and $runs:"
    echo "endurance: descriptors $f1, $f2, $fl; VmRSS $r1, $r2, $rl KiB; VmHWM $h1, $h2, $hl KiB"
    # A generous bound: the runs are processes of their own, so growth could only come from
    # what the installation gathers on the disk between them.
    [ "$hl" -le $((h2 + 1024)) ] || fail "the last upgrade needed $hl KiB at its peak, the first $h2 KiB"
    # The database was kept through every upgrade, and each ran the schema tool on it.
    for ((i = 2; i <= runs; i++)); do db+=$'\n'"schema $VERSION"; done
    same "database after $((runs - 1)) upgrades" "$db" "$(cat "$DEST/sqlite/Kestrelmount.db")"
    check_installed "$DEST" ./sqlite/Kestrelmount.db
    check_working_files_gone
    same "runs recorded as upgrades" $((runs - 1)) "$(grep -c '\] Run ended: upgraded$' "$RECORD")"
}

# Enter held down from OK (auto-repeat, here a press every 72 ms, slower than a real repeat)
# until the service question has been up for 2 s: the run starts once, the question is never
# answered and nothing is registered; the first deliberate press after it answers. tmux itself
# spaces the presses (28 to a command, about 2 s), so that starting its client does not slow
# them, and a loop of its own keeps them coming while the screen is read.
case_input_held_enter() {
    start_installer
    tm_keys Tab Tab Tab # to OK
    local -a two_seconds=(send-keys Enter)
    local i
    for ((i = 1; i < 28; i++)); do two_seconds+=(';' run-shell -d 0.072 ';' send-keys Enter); done
    (
        end=$((SECONDS + 60))
        while [ ! -e "$work/let-go" ] && [ $SECONDS -lt $end ]; do
            tm "${two_seconds[@]}"
            echo >>"$work/held"
        done
    ) &
    local holder=$! start=$SECONDS
    tm_wait "Run as Linux service to start ?"
    sleep 2
    : >"$work/let-go"
    wait "$holder"
    echo "held Enter: $((28 * $(wc -l <"$work/held"))) presses in about $((SECONDS - start)) s"
    sleep 1
    tm_has "Run as Linux service to start ?" || fail "the held Enter answered the service question"
    [ ! -e "$SCRIPT" ] || fail "the held Enter answered the service question: $SCRIPT was written"
    check_no_service
    same "runs started" 1 "$(count_in_record "] Run started: ")"
    answer_service no
    finish clear
    expect_clean_exit
    check_installed "$DEST"
    check_no_service
}

# Enter twice on the error box of a run that fails (the second press 100 ms after the first):
# the box closes, and the second press starts no second run on the OK button below it.
case_input_double_enter_error() {
    start_installer "$pack/kestrelmount-setup-damaged"
    press_ok_from_start
    tm_wait " Error "
    tm_poll "no run ended after the error" runs_ended
    read_box
    tm_keys Enter
    sleep 0.1
    tm_keys Enter
    box_gone " Error "
    sleep 1
    same "runs started" 1 "$(count_in_record "] Run started: ")"
    tm_has " Error " && fail "a second run failed again"
    quit_by_cancel "$EXIT_FAILED"
}

# The terminal goes to 40x5 and back to 80x24 while the service question waits: the question
# comes back whole, where it stood (centred), and a click on its "No" answers it.
case_input_small_screen() {
    start_installer
    tm_resize 80 24
    press_ok_from_start
    tm_wait "Run as Linux service to start ?"
    read_box
    local question no
    question=$(tm_find "Run as Linux service to start ?")
    no=$(tm_find " No ")
    tm_resize 40 5
    tm_wait "too small"
    tm_resize 80 24
    tm_wait_at "Run as Linux service to start ?" $question
    tm_wait_at " No " $no
    tm_has " Yes " || fail "the question's Yes is not on the screen"
    read_box
    # shellcheck disable=SC2086
    tm_click $((${no% *} + 2)) "${no#* }"
    tm_wait_gone "Run as Linux service to start ?"
    finish clear
    expect_clean_exit
    check_installed "$DEST"
    check_no_service
}

# A console that drops while a fresh installation asks about the service (SIGHUP): the run ends
# by that signal with nothing registered and the mark of the unfinished installation left, and
# the next run finishes it as the fresh installation it was: the log tool as for one, and the
# question again.
case_move_sighup_service_question() {
    local pid
    start_installer
    pid=$(installer_pid)
    [ -n "$pid" ] || fail "no installer process"
    press_ok_from_start
    tm_wait "Run as Linux service to start ?"
    kill -HUP "$pid"
    same "exit status (by HUP)" 129 "$(tm_wait_exit)"
    tm_modes_kept
    tm_end
    [ -f "$ASIDE.fresh" ] || fail "the interrupted run left no mark of the fresh installation"
    check_no_service

    start_installer
    press_ok_from_start
    answer_service no
    finish clear
    expect_clean_exit
    same "finish lines" 1 "$(count_in_record \
        "] Finish: the fresh installation into $DEST that an interrupted run began")"
    local setup="Kestrelmount $VERSION Setup"
    local started="Run started: version $VERSION, destination \"$DEST\""
    same_lines "record" "$setup started
$started
Run ended: interrupted by signal 1
$setup ended: interrupted by signal 1
$setup started
$started
Run ended: installed
$setup ended: installed in \"$DEST\"; service not registered: answered No" "$(record_frame)"
    # The second run stops the product it finds before it installs it again.
    same "product programs called" "Recordkeep -iv $VERSION
WatchKestrelmount -stop
Recordkeep -iv $VERSION" "$(tools_log "$DEST")"
    check_installed "$DEST"
    check_no_leftovers /usr/local
    check_no_service
}

# A cut while the set-aside folder of a completed upgrade is removed (its journal says
# "complete"): the next run only removes what is left and puts nothing back, so the installation
# is exactly the new version, the kept folders byte for byte. The shipped installer has no fault
# point: strace kills it (SIGKILL injected) at one unlinkat of that removal, the middle one of
# those a first traced run of the same upgrade made. strace cannot follow a program that
# qemu-user runs, so the ARM installer's run of this case is skipped.
case_move_cut_during_removal() {
    local machine
    machine() { od -An -tx2 -j18 -N2 "$1" | tr -d ' '; }
    if [ "$(machine "$pack/kestrelmount-setup")" != "$(machine /bin/sh)" ]; then
        echo "skipped: strace cannot trace an installer of another machine run through qemu-user"
        exit 77
    fi
    if ! command -v strace >/dev/null; then
        [ -z "${CI:-}" ] || fail "strace is missing (scripts/lib/common.sh installs it)"
        echo "skipped: no strace"
        exit 77
    fi
    local trace=$work/trace
    start_traced() { # STRACE_OPTION...
        cp "$pack/kestrelmount-setup" "$run/kestrelmount-setup"
        tm_start "$WIDTH" "$HEIGHT" "$run" strace -f -qq -yy -o "$trace" -e trace=unlinkat "$@" \
            ./kestrelmount-setup
        tm_wait "$TITLE"
        tm_wait "Destination Folder"
    }

    # The upgrade run whole, traced: the unlinkat calls in the set-aside tree's own folder (its
    # top-level entries), which only the thread that removes it makes. strace counts each
    # thread's calls on its own, and with -P only those on that folder: the cut is the middle one.
    lay_installation "$DEST"
    start_traced
    press_ok_from_start
    finish keep
    expect_clean_exit
    local cut
    cut=$(awk -v a="<$ASIDE/tree>," '$2 ~ /^unlinkat\(/ && index($2, a) { k++ } END { if (k) print int((k + 1) / 2) }' "$trace")
    [ -n "$cut" ] || fail "the traced upgrade removed nothing in $ASIDE/tree"

    # The same upgrade again, killed there.
    rm -rf "$DEST"
    lay_installation "$DEST"
    local before
    before=$(manifest "$DEST" ./Log/tools.log)
    start_traced -P "$ASIDE/tree" -e inject=unlinkat:signal=SIGKILL:when="$cut"
    press_ok_from_start
    same "exit status (killed)" 137 "$(tm_wait_exit)"
    tm_end
    # The journal, while it is there, says the move is complete.
    [ ! -e "$ASIDE/journal" ] || same "journal's last line after the cut" complete "$(tail -n 1 "$ASIDE/journal")"
    compgen -G "$ASIDE/tree/*" >/dev/null || fail "the cut came after the removal of $ASIDE/tree"
    echo "cut at unlinkat $cut in $ASIDE/tree: $(find "$ASIDE/tree" -mindepth 1 | wc -l) entries left in $ASIDE/tree"
    # The archive's tree as the move leaves it, beside what the archive does not have and what
    # the steps after the move change (they run while the replaced tree is removed), and the
    # kept folders as they were.
    local raw=$work/raw not_archive=(./sqlite ./Log ./conf ./InfluxDB/data ./extra.txt ./Service/grafana/data
        ./Service/grafana/grafana.db ./Service/grafana/plugins-bundled)
    mkdir "$raw"
    unzip -q "$pack/sample.zip" -d "$raw"
    diff <(tree_list "$raw" "${not_archive[@]}") <(tree_list "$DEST" "${not_archive[@]}") >&2 ||
        fail "after the cut the tree in $DEST is not the new version"
    same_lines "kept folders after the cut" \
        "$(grep -E '^\./(sqlite|Log|conf|InfluxDB/data)(/| )' <<<"$before" | grep -v '^\./sqlite/Kestrelmount\.db ')" \
        "$(kept_manifest "$DEST" ./sqlite/Kestrelmount.db)"
    # The schema tool may have run before the cut; the next run's line is then checked alone.
    sed -i "/^schema $VERSION\$/d" "$DEST/sqlite/Kestrelmount.db"
    local cut_tree
    cut_tree=$(manifest "$DEST" ./Log/tools.log ./Buildranker)

    # The next run: the version comparer, run after its recovery, takes the manifest.
    { declare -f manifest; echo 'manifest "$@"'; } >"$work/manifest.sh"
    printf '#!/bin/sh\n/bin/bash %q %q ./Log/tools.log ./Buildranker >%q\n' \
        "$work/manifest.sh" "$DEST" "$work/recovered" >"$DEST/Buildranker"
    start_installer
    press_ok_from_start
    finish keep
    expect_clean_exit
    [ -f "$work/recovered" ] || fail "the recovery put the old version comparer back"
    same_lines "installation after the recovery" "$cut_tree" "$(cat "$work/recovered")"
    same "restore lines" 0 "$(count_in_record "] Restore: $DEST as it was before an interrupted run")"
    check_upgraded "$DEST" "$before"
    check_no_leftovers /usr/local
}

# The line below the destination field says what OK would do, before OK, and follows the field:
# a fresh installation, an upgrade and a refused downgrade (installations made of a database and
# a VERSION file: only the line looks at them, no run).
case_ok_summary_line() {
    mkdir -p /usr/local/KmOlder/sqlite /usr/local/KmNewer/sqlite
    : >/usr/local/KmOlder/sqlite/Kestrelmount.db
    : >/usr/local/KmNewer/sqlite/Kestrelmount.db
    echo 1.0.0 >/usr/local/KmOlder/VERSION
    echo 99.0.0 >/usr/local/KmNewer/VERSION
    start_installer
    tm_wait "New installation of Kestrelmount $VERSION ("
    type_destination "$DEST" /usr/local/KmOlder
    tm_wait "Upgrade of Kestrelmount 1.0.0 to $VERSION; sqlite, Log, conf and"
    tm_wait "InfluxDB/data are kept; the server is stopped during the upgrade"
    type_destination /usr/local/KmOlder /usr/local/KmNewer
    tm_wait "Kestrelmount 99.0.0 is installed here: this installer ($VERSION) will"
    quit_by_cancel "$EXIT_NO_RUN"
    [ ! -e "$DEST" ] || fail "$DEST was made"
}

# /usr/local holds the system's folders and no installation: OK asks first, "No" leaves it as it
# was; "Yes" installs into /usr/local/Kestrelmount.
case_ok_nonempty_folder() {
    local before
    before=$(ls -A /usr/local; stat -c %Y /usr/local)
    [ -n "$(ls -A /usr/local)" ] || fail "/usr/local is empty here"
    start_installer
    type_destination "$DEST" /usr/local
    tm_wait "and no Kestrelmount"
    local xy
    xy=$(tm_find "  OK  ") # the button, not the "OK asks" of the line above
    # shellcheck disable=SC2086
    tm_click $xy
    tm_wait "/usr/local holds"
    read_box
    tm_keys Enter # "No", the default
    tm_wait "Nothing done: /usr/local holds other things"
    same "/usr/local after No" "$before" "$(ls -A /usr/local; stat -c %Y /usr/local)"
    check_working_files_gone
    box_gone "Yes" # the log keeps the folder's name
    xy=$(tm_find "  OK  ")
    # shellcheck disable=SC2086
    tm_click $xy
    tm_wait "Yes"
    read_box
    tm_keys Tab Enter # "Yes"
    answer_service no
    finish clear
    expect_clean_exit
    check_installed "$DEST"
}

"case_$case_name"
echo "ok: $case_name"
