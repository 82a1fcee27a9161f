#pragma once
// The init script "/etc/init.d/Kestrelmountd", one text per line (each is written with a line
// feed). "***DIR***" stands for the install folder. Blanks, not tabs: case labels by 4, commands
// by 8; the init-info values start in column 22.
#include <array>
#include <string_view>

namespace installer {

inline constexpr std::string_view KESTRELMOUNTD_DIR = "***DIR***";

inline constexpr std::array<std::string_view, 35> KESTRELMOUNTD_TEMPLATE = {
    "#!/bin/bash",
    "# /etc/init.d/Kestrelmountd",
    "",
    "### BEGIN INIT INFO",
    "# Provides:          Halcorn",
    "# Default-Start:     2 3 4 5",
    "# Default-Stop:      0 1 6",
    "# Short-Description: Kestrelmount Daemon",
    "# Description:       This service is Halcorn Kestrelmount",
    "### END INIT INFO",
    "",
    "",
    "case \"$1\" in ",
    "    start)",
    "        echo \"Starting Kestrelmountd\"",
    "        cd ***DIR***",
    "        ./WatchKestrelmount -start",
    "        ;;",
    "    startd)",
    "        echo \"Starting Kestrelmountd\"",
    "        cd ***DIR***",
    "        ./WatchKestrelmount -startd",
    "        ;;",
    "    stop)",
    "        echo \"Stopping Kestrelmountd\"",
    "        cd ***DIR***",
    "        ./WatchKestrelmount -stop",
    "        ;;",
    "    *)",
    "        echo \"Usage: /etc/init.d/Kestrelmountd start|stop\"",
    "        exit 1",
    "        ;;",
    "esac",
    "",
    "exit 0",
};

}  // namespace installer
