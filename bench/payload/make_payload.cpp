// Writes the bulk of the benchmark's product tree into OUT (which must not exist): folders nested
// a few levels deep holding mostly small text-like files, some mid-size files and a few large,
// barely compressible binaries. The same arguments give the same tree, byte for byte: the bytes
// come from a fixed-seed generator whose output the standard pins down.
//
// Usage: make_payload OUT FOLDERS FILES
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::mt19937_64 rng(20261215);

uint64_t Below(uint64_t n) {
    return rng() % n;
}

const char* const kWords[] = {
    "device",  "interface", "status", "polling",  "threshold", "alarm",  "node",    "link",
    "traffic", "snmp",      "agent",  "counter",  "octets",    "uptime", "latency", "sample",
    "config",  "value",     "return", "function", "var",       "const",  "class",   "module",
    "import",  "export",    "label",  "width",    "height",    "color",  "margin",  "padding"};

std::string TextBlock(std::size_t size) {
    std::string s;
    s.reserve(size + 64);
    while (s.size() < size) {
        const int words = 4 + static_cast<int>(Below(10));
        for (int w = 0; w < words; ++w) {
            s += kWords[Below(sizeof kWords / sizeof *kWords)];
            s += w + 1 < words ? ' ' : '\n';
        }
        if (Below(8) == 0) s += std::to_string(rng() % 100000) + ";\n";
    }
    s.resize(size);
    return s;
}

std::string Binary(std::size_t size, int compressible_percent) {
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        if (static_cast<int>(Below(100)) < compressible_percent) {
            s += TextBlock(512);
        } else {
            for (int i = 0; i < 64; ++i) {
                const uint64_t v = rng();
                s.append(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
    }
    s.resize(size);
    return s;
}

void Write(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_payload OUT FOLDERS FILES\n");
        return 2;
    }
    const std::string out = argv[1];
    const long folders = std::atol(argv[2]);
    const long files = std::atol(argv[3]);
    if (mkdir(out.c_str(), 0755) != 0) {
        std::perror(out.c_str());
        return 1;
    }
    // A tree of folders: each new one goes below a random earlier one, at most four levels down.
    std::vector<std::string> dirs{out};
    std::vector<int> depth{0};
    while (static_cast<long>(dirs.size()) < folders + 1) {
        const std::size_t parent = Below(dirs.size());
        if (depth[parent] >= 4) continue;
        const std::string dir =
            dirs[parent] + "/" + kWords[Below(32)] + std::to_string(dirs.size());
        if (mkdir(dir.c_str(), 0755) != 0) {
            std::perror(dir.c_str());
            return 1;
        }
        dirs.push_back(dir);
        depth.push_back(depth[parent] + 1);
    }
    // 16 large binaries, about 2 % mid-size files, the rest small text files.
    for (long i = 0; i < files; ++i) {
        const std::string dir = dirs[1 + Below(dirs.size() - 1)];
        std::string name = dir + "/" + kWords[Below(32)] + std::to_string(i);
        std::string data;
        if (i < 16) {
            name += ".bin";
            data = Binary(4 * 1024 * 1024 + Below(6 * 1024 * 1024), 3);
        } else if (i % 50 == 0) {
            name += ".dat";
            data = Binary(64 * 1024 + Below(700 * 1024), 50);
        } else {
            name += i % 3 == 0 ? ".js" : i % 3 == 1 ? ".html" : ".conf";
            data = TextBlock(200 + Below(Below(3) == 0 ? 24 * 1024 : 6 * 1024));
        }
        Write(name, data);
        if (i % 97 == 0) chmod(name.c_str(), 0755);
    }
    return 0;
}
