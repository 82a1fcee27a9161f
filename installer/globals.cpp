/*
 * Holds the storage for the shared state; only the folder list starts filled.
 */
#include "installer/globals.h"

namespace installer {

std::string VERSION;
std::string NAME;
std::string TITLE;
const std::array<std::string, 4> UPDRADE_EXCEPT_DIR = {"sqlite", "Log", "conf", "InfluxDB/data"};
Installer* p_Installer = nullptr;

}  // namespace installer
