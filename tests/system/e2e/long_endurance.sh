# Long cases, run with the native installer only (through qemu they would take many minutes) and
# with a longer time limit. Sourced by installer_e2e.sh; each case_NAME is the test e2e.NAME.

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
