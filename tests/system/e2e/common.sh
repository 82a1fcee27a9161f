# What every end-to-end case uses: driving the installer in its window, reading the disk and the
# run's record. Sourced by installer_e2e.sh after lib/tmux.sh, with the case's variables set
# (pack, VERSION, TITLE, DEST, SCRIPT, WIDTH, HEIGHT, work, run, MOUNTS).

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
