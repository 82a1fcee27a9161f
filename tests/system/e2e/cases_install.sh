# Cases that go through: fresh installations, upgrades, a refused downgrade, and what the window
# says before OK. Sourced by installer_e2e.sh; each case_NAME is the test e2e.NAME (and
# e2e_armhf.NAME).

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
