#pragma once
// A small ZIP writer for tests: it makes what Info-ZIP will not (data descriptors, ZIP64 records,
// hostile names, lying sizes and CRCs, entries sharing data) and plain archives without any
// outside tool.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testzip {

struct Entry {
    std::string name = {};
    std::string data = {};
    uint16_t method = 8;
    // st_mode stored in the external attributes with creator Unix; 0 writes an MS-DOS entry.
    uint32_t mode = 0100644;
    // Sizes and CRC after the data (flag bit 3), zero in the local header.
    bool descriptor = false;
    // 64-bit sizes and offset in ZIP64 extra fields.
    bool zip64 = false;
    uint16_t extraFlags = 0;
    // Lies told in the headers.
    std::optional<uint32_t> crc = std::nullopt;
    std::optional<uint64_t> size = std::nullopt;
    std::optional<uint64_t> compressedSize = std::nullopt;
    // Reuse the local header and data of an earlier entry (overlapping entries).
    int shareWith = -1;
    // The stored bytes as given (a deflate stream made elsewhere) instead of data packed here.
    std::optional<std::string> packed = std::nullopt;
};

struct Options {
    bool zip64End = false;  // ZIP64 end record and locator
    std::string comment = {};
};

inline void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
inline void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}

inline std::string Deflate(const std::string& in) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, uLong(in.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline uint32_t Crc(const std::string& s) {
    return uint32_t(
        crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

inline std::string Make(const std::vector<Entry>& entries, const Options& opt = {}) {
    std::string out;
    std::string central;
    std::vector<uint64_t> offsets;
    std::vector<std::string> packed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const std::string data = e.packed ? *e.packed : e.method == 8 ? Deflate(e.data) : e.data;
        const uint32_t crc = e.crc.value_or(Crc(e.data));
        const uint64_t size = e.size.value_or(e.data.size());
        const uint64_t csize = e.compressedSize.value_or(data.size());
        const uint16_t flags = uint16_t((e.descriptor ? 0x0008 : 0) | e.extraFlags);
        uint64_t offset;
        if (e.shareWith >= 0) {
            offset = offsets.at(std::size_t(e.shareWith));
        } else {
            offset = out.size();
            std::string extra;
            if (e.zip64) {
                Put16(extra, 0x0001);
                Put16(extra, 16);
                Put64(extra, e.descriptor ? 0 : size);
                Put64(extra, e.descriptor ? 0 : csize);
            }
            Put32(out, 0x04034b50);
            Put16(out, e.zip64 ? 45 : 20);
            Put16(out, flags);
            Put16(out, e.method);
            Put32(out, 0);  // time, date
            Put32(out, e.descriptor ? 0 : crc);
            Put32(out, e.descriptor ? 0 : (e.zip64 ? 0xFFFFFFFFu : uint32_t(csize)));
            Put32(out, e.descriptor ? 0 : (e.zip64 ? 0xFFFFFFFFu : uint32_t(size)));
            Put16(out, uint32_t(e.name.size()));
            Put16(out, uint32_t(extra.size()));
            out += e.name;
            out += extra;
            out += data;
            if (e.descriptor) {
                Put32(out, 0x08074b50);
                Put32(out, crc);
                if (e.zip64) {
                    Put64(out, csize);
                    Put64(out, size);
                } else {
                    Put32(out, uint32_t(csize));
                    Put32(out, uint32_t(size));
                }
            }
        }
        offsets.push_back(offset);

        std::string extra;
        if (e.zip64) {
            Put16(extra, 0x0001);
            Put16(extra, 24);
            Put64(extra, size);
            Put64(extra, csize);
            Put64(extra, offset);
        }
        Put32(central, 0x02014b50);
        Put16(central, e.mode != 0 ? (3 << 8) | 30 : 20);
        Put16(central, e.zip64 ? 45 : 20);
        Put16(central, flags);
        Put16(central, e.method);
        Put32(central, 0);
        Put32(central, crc);
        Put32(central, e.zip64 ? 0xFFFFFFFFu : uint32_t(csize));
        Put32(central, e.zip64 ? 0xFFFFFFFFu : uint32_t(size));
        Put16(central, uint32_t(e.name.size()));
        Put16(central, uint32_t(extra.size()));
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        const bool dir = !e.name.empty() && e.name.back() == '/';
        Put32(central, e.mode != 0 ? (e.mode << 16) | (dir ? 0x10 : 0) : (dir ? 0x10 : 0));
        Put32(central, e.zip64 ? 0xFFFFFFFFu : uint32_t(offset));
        central += e.name;
        central += extra;
    }
    const uint64_t cdOffset = out.size();
    out += central;
    if (opt.zip64End) {
        const uint64_t end64 = out.size();
        Put32(out, 0x06064b50);
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, entries.size());
        Put64(out, entries.size());
        Put64(out, central.size());
        Put64(out, cdOffset);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, end64);
        Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, opt.zip64End ? 0xFFFF : uint32_t(entries.size()));
    Put16(out, opt.zip64End ? 0xFFFF : uint32_t(entries.size()));
    Put32(out, opt.zip64End ? 0xFFFFFFFFu : uint32_t(central.size()));
    Put32(out, opt.zip64End ? 0xFFFFFFFFu : uint32_t(cdOffset));
    Put16(out, uint32_t(opt.comment.size()));
    out += opt.comment;
    return out;
}

// Entry contents that fill inflate's 64 KiB output buffer exactly, or nearly, at the end of the
// input: zero runs and short repeats of n x 65,536 - 1, + 0, + 1 and + 300 bytes, n = 1..4.
// Deflate packs them into a few hundred bytes, so zlib still holds output when its last input
// byte is taken.
inline std::vector<std::pair<std::string, std::string>> AroundBufferSizes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int n = 1; n <= 4; ++n) {
        for (int delta : {-1, 0, 1, 300}) {
            const std::size_t size = std::size_t(n * 65536 + delta);
            const std::string tag = std::to_string(size);
            out.emplace_back("zeros-" + tag, std::string(size, '\0'));
            std::string rep;
            rep.reserve(size);
            while (rep.size() < size) rep += "abcabcabd";
            rep.resize(size);
            out.emplace_back("repeat-" + tag, rep);
        }
    }
    return out;
}

}  // namespace testzip
