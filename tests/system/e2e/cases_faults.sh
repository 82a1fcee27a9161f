# Faults on the way: a damaged or cut installer file, destinations the move cannot use, a full or
# read-only disk, a failed service registration. Each case checks the box and its "[ERROR]" line,
# the disk before and after, the window afterwards, and that a run without the fault then
# succeeds. Sourced by installer_e2e.sh; each case_NAME is the test e2e.NAME (and e2e_armhf.NAME).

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
