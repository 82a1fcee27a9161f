# Files of another user where the installer runs programs as root: none of them runs, nothing of
# them is installed. Sourced by installer_e2e.sh; each case_NAME is the test e2e.NAME (and
# e2e_armhf.NAME).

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
    # Where the planted watchdog would leave its mark: the case's own folder (cases run side by
    # side, each in a sandbox of its own, share /tmp).
    local ran=$work/planted-ran
    cat >"$DEST/Buildranker" <<SH
#!/bin/sh
mv KestrelmountTemp KestrelmountTemp.unpacked 2>/dev/null
mkdir -p KestrelmountTemp/bin
printf '#!/bin/sh\ntouch $ran\n' >KestrelmountTemp/WatchKestrelmount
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
    [ ! -e "$ran" ] || fail "the planted watchdog ran"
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
