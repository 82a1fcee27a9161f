# The window driven by keys, mouse reports and resizes: dialogs, boxes, the quit question, keys
# pressed twice or held. Sourced by installer_e2e.sh; each case_NAME is the test e2e.NAME (and
# e2e_armhf.NAME).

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
