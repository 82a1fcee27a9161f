# Interrupted runs: a signal during the extraction, the move or the service question, and a cut
# while the set-aside folder is removed; the next run finds the destination whole and succeeds.
# Sourced by installer_e2e.sh; each case_NAME is the test e2e.NAME (and e2e_armhf.NAME).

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
        # record says how the run ended. What an upgrade may leave is the replaced tree its
        # worker was removing when the signal ended the run: its journal says "complete" (or is
        # gone with the tree, the journal going last), and the next run only removes it.
        if [ -e "$ASIDE" ]; then
            if [ "$kind" != upgrade ]; then
                fail "the signal cut the move: its set-aside folder is left"
            elif [ -e "$ASIDE/journal" ]; then
                same "journal's last line after the signal" complete "$(tail -n 1 "$ASIDE/journal")"
            else
                [ ! -e "$ASIDE/tree" ] || fail "the signal cut the move: $ASIDE/tree is left without a journal"
            fi
        fi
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
