#pragma once
// One installer run's world for tests: a temporary installer file carrying a small product
// archive, the working files in a temporary current folder, the system root and the destination
// in temporary folders, and substitute product programs that log their calls. The run reports to
// a recording window unless the test points inst.p_Ui elsewhere.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/startup.h"
#include "platform/self_extract.h"
#include "tests/installer/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_zip.h"

namespace kmtest {

inline const char* const PROGRAMS[] = {"WatchKestrelmount", "Buildranker", "Schemasmith",
                                       "Recordkeep", "KestrelmountMan"};

namespace fs = std::filesystem;
using E = testzip::Entry;
using installer::Installer;
using installer::VERSION;

inline std::string Trailer(std::size_t offset) {
    return platform::selfextract::FormatTrailer(offset);
}

// The program's names (version, product name, title) as it sets them at its start, put back
// when the test ends.
class ProgramNames {
  public:
    ProgramNames()
        : version_(installer::VERSION), name_(installer::NAME), title_(installer::TITLE) {
        installer::SetNames("1.6.2");
    }
    ~ProgramNames() {
        installer::VERSION = version_;
        installer::NAME = name_;
        installer::TITLE = title_;
    }
    ProgramNames(const ProgramNames&) = delete;
    ProgramNames& operator=(const ProgramNames&) = delete;

  private:
    std::string version_, name_, title_;
};

// One installer run's world. The current folder is a folder of its own for the working files.
class Rig {
  public:
    Rig() {
        savedVersion_ = VERSION;
        VERSION = "1.6.2";
        oldCwd_ = fs::current_path();
        oldMask_ = ::umask(022);
        fs::create_directories(work);
        fs::current_path(work);
        fs::create_directories(root + "/etc/init.d");
        for (char level = '0'; level <= '6'; ++level)
            fs::create_directories(root + "/etc/rc" + level + ".d");
        fs::create_directories(tmp / "opt");
        inst.p_Ui = &ui;
        inst.str_SysRoot = root;
        inst.str_SelfPath = tmp / "installer";
        inst.str_DstPath = dest;
        WriteInstaller(ProductEntries());
    }
    ~Rig() {
        fs::current_path(oldCwd_);
        ::umask(oldMask_);
        VERSION = savedVersion_;
    }

    // A substitute program: logs "<tag> <name> <arguments>" to the calls log, then runs body.
    std::string Program(const std::string& tag, const std::string& name,
                        const std::string& body = "exit 0") const {
        return "#!/bin/sh\necho \"" + tag + " " + name + " $*\" >> '" + Calls() + "'\n" + body +
               "\n";
    }

    // The product tree of the new version, in archive order.
    std::vector<E> ProductEntries() const {
        std::vector<E> entries;
        for (const char* name : PROGRAMS)
            entries.push_back({.name = name, .data = Program("new", name), .mode = 0100755});
        for (const char* folder : {"bin/", "sqlite/", "Log/", "conf/", "InfluxDB/",
                                   "InfluxDB/data/", "InfluxDB/meta/", "Service/grafana/"})
            entries.push_back({.name = folder, .mode = 040755});
        entries.push_back({.name = "bin/server", .data = "new server", .mode = 0100755});
        entries.push_back({.name = "sqlite/Kestrelmount.db", .data = "new empty database"});
        entries.push_back({.name = "Log/server.log", .data = ""});
        entries.push_back({.name = "conf/app.conf", .data = "new conf", .mode = 0100600});
        entries.push_back({.name = "InfluxDB/data/shard", .data = "new shard"});
        entries.push_back({.name = "InfluxDB/meta/meta.db", .data = "new meta"});
        entries.push_back({.name = "Service/grafana/grafana.db", .data = "shipped dashboards"});
        entries.push_back({.name = "README", .data = "new readme"});
        return entries;
    }
    static constexpr int TOP_LEVEL = 12;  // top-level entries of the product tree

    void WriteInstaller(const std::vector<E>& entries) {
        archive = entries;
        WriteFile(inst.str_SelfPath, "PROGRAM" + testzip::Make(entries) + Trailer(7));
    }

    // An installation of an earlier version at dest; its version comparer runs buildranker.
    void OldInstallation(const std::string& buildranker = "exit 0") {
        for (const char* name : PROGRAMS)
            WriteFile(dest + "/" + name,
                      Program("old", name, name == std::string("Buildranker") ? buildranker : ""),
                      0755);
        WriteFile(dest + "/bin/server", "old server", 0755);
        WriteFile(dest + "/bin/old-only", "not in the archive");
        WriteFile(dest + "/sqlite/Kestrelmount.db", "the customer's database", 0600);
        WriteFile(dest + "/sqlite/extra.db", "more data", 0640);
        WriteFile(dest + "/Log/server.log", "old log lines");
        WriteFile(dest + "/conf/app.conf", "customer conf", 0640);
        WriteFile(dest + "/InfluxDB/data/shard", "customer series", 0600);
        WriteFile(dest + "/InfluxDB/data/sub/more", "more series");
        WriteFile(dest + "/InfluxDB/meta/meta.db", "old meta");
        WriteFile(dest + "/README", "old readme");
        ::chmod((dest + "/conf").c_str(), 0750);
    }

    std::string Calls() const { return tmp / "calls.log"; }
    std::vector<std::string> CallLines() const {
        std::vector<std::string> out;
        std::string text = ReadFile(Calls());
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t end = text.find('\n', pos);
            out.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return out;
    }
    // What is left in the current folder (the working files, when a run left them).
    std::vector<std::string> WorkLeft() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(work)) out.push_back(e.path().filename());
        return out;
    }
    // The progress values of the payload steps: the copy (one chunk of a file smaller than a
    // chunk: the bar's minimum), the extraction (10 + i / N * 55 per entry), then 65.
    std::vector<int> PayloadProgress() const {
        std::vector<int> out = {1, 0, 10};
        const float n = float(archive.size());
        for (std::size_t i = 0; i < archive.size(); ++i)
            out.push_back(10 + int(float(i) / n * 55.0f));
        out.push_back(65);
        return out;
    }
    std::vector<std::string> ExtractLines() const {
        std::vector<std::string> out = {"Extract: ZIP file"};
        for (const E& e : archive) out.push_back("Extract: " + e.name);
        return out;
    }
    std::vector<std::string> LinkLines() const {
        std::vector<std::string> out;
        for (const char* l : {"2", "3", "4", "5"})
            out.push_back("Create link: " + root + "/etc/rc" + l + ".d/S20Kestrelmountd");
        for (const char* l : {"0", "1", "6"})
            out.push_back("Create link: " + root + "/etc/rc" + l + ".d/K20Kestrelmountd");
        return out;
    }

    kmtest::TempDir tmp;
    std::string work = tmp / "work";
    std::string root = tmp / "root";
    std::string dest = tmp / "opt/Kestrelmount";
    std::vector<E> archive;
    kmtest::RecordingUi ui;
    Installer inst;

  private:
    std::string savedVersion_;
    fs::path oldCwd_;
    mode_t oldMask_;
};

}  // namespace kmtest
