// Sound archives made from the fuzzer's bytes must read back exactly. The input chooses one to
// four entries: their contents (the bytes as given, or repeats or noise grown to sizes around
// the reader's 64 KiB buffers), stored or deflated by zlib with a level, window, memory level
// and strategy of its choosing, with flush points (partial, sync, full, block) and level changes
// where it says; data descriptors, ZIP64 records, a comment and bytes before the archive. A
// reader that refuses or alters any of them is at fault: crash-only fuzzing cannot see that.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/zip_reader.h"
#include "test_zip.h"

namespace {

void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "zip_roundtrip_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

// Generated contents stay below this per input, so a run keeps its pace.
constexpr std::size_t kMaxTotal = 320 * 1024;

struct FlushPoint {
    std::size_t pos = 0;
    int mode = Z_NO_FLUSH;
    int level = -2;  // a new level from here on; -2 keeps it
};

// Runs deflate with the given flush mode until it has taken all input and has room left.
void Pump(z_stream& zs, int flush, std::string& out) {
    unsigned char buf[16384];
    for (;;) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        const int rc = deflate(&zs, flush);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - zs.avail_out);
        if (rc == Z_STREAM_END) return;
        if (rc != Z_OK && rc != Z_BUF_ERROR) Fail("deflate", std::to_string(rc));
        if (flush != Z_FINISH && zs.avail_in == 0 && zs.avail_out != 0) return;
    }
}

std::string DeflateWith(const std::string& in, int level, int windowBits, int memLevel,
                        int strategy, std::vector<FlushPoint> flushes) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -windowBits, memLevel, strategy) != Z_OK)
        Fail("deflateInit2");
    std::sort(flushes.begin(), flushes.end(),
              [](const FlushPoint& a, const FlushPoint& b) { return a.pos < b.pos; });
    std::string out;
    out.reserve(in.size() + in.size() / 16 + 1024);
    std::size_t done = 0;
    for (const FlushPoint& f : flushes) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + done));
        zs.avail_in = uInt(f.pos - done);
        Pump(zs, f.mode, out);
        done = f.pos;
        if (f.level != -2) {
            for (int tries = 0;; ++tries) {
                unsigned char buf[16384];
                zs.next_out = buf;
                zs.avail_out = sizeof buf;
                const int rc = deflateParams(&zs, f.level, strategy);
                out.append(reinterpret_cast<const char*>(buf), sizeof buf - zs.avail_out);
                if (rc == Z_OK) break;
                if (rc != Z_BUF_ERROR || tries > 1000) Fail("deflateParams", std::to_string(rc));
            }
        }
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + done));
    zs.avail_in = uInt(in.size() - done);
    Pump(zs, Z_FINISH, out);
    deflateEnd(&zs);
    return out;
}

// Bytes no compressor can shrink much, from a seed.
std::string Noise(std::size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed | 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return s;
}

// A size on either side of one or two times 64 KiB, or a small one: the reader's buffers fill
// and turn over there. (Larger ones add nothing but time.)
std::size_t SizeNearChunks(FuzzedDataProvider& in) {
    const auto k = in.ConsumeIntegralInRange<std::size_t>(0, 2);
    const auto delta = in.ConsumeIntegralInRange<int>(-600, 600);
    const long size = long(k * platform::ZipReader::kChunk) + delta;
    return std::size_t(std::max(0L, size));
}

std::string Contents(FuzzedDataProvider& in, bool last, std::size_t room) {
    std::string data;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:  // the bytes as given
        default:
            data = last ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString(4096);
            break;
        case 1: {  // a piece repeated
            const std::size_t size = SizeNearChunks(in);
            std::string piece = in.ConsumeRandomLengthString(64);
            if (piece.empty()) piece.assign(1, '\0');
            data.reserve(size);
            while (data.size() < size) data += piece;
            data.resize(size);
            break;
        }
        case 2: {  // noise
            const std::size_t size = SizeNearChunks(in);
            data = Noise(size, in.ConsumeIntegral<uint32_t>());
            break;
        }
        case 3: {  // noise with a run in the middle: stored blocks next to compressed ones
            const std::size_t size = SizeNearChunks(in);
            data = Noise(size, in.ConsumeIntegral<uint32_t>());
            const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, size);
            const std::size_t len = in.ConsumeIntegralInRange<std::size_t>(0, size - at);
            std::fill_n(data.begin() + long(at), len, char(in.ConsumeIntegral<uint8_t>()));
            break;
        }
    }
    if (data.size() > room) data.resize(room);
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const int count = in.ConsumeIntegralInRange(1, 4);
    std::vector<testzip::Entry> entries;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        testzip::Entry e;
        e.name = "entry-" + std::to_string(i);
        const auto shape = in.ConsumeIntegral<uint8_t>();
        e.method = (shape & 1) ? 0 : 8;
        e.descriptor = (shape & 2) != 0;
        e.zip64 = (shape & 4) != 0;
        if (shape & 8) e.mode = 0;  // an MS-DOS entry
        const int level = in.ConsumeIntegralInRange(-1, 9);
        const int windowBits = in.ConsumeIntegralInRange(9, 15);
        const int memLevel = in.ConsumeIntegralInRange(1, 9);
        const int strategy = in.ConsumeIntegralInRange(0, 4);  // Z_DEFAULT_STRATEGY .. Z_FIXED
        std::vector<FlushPoint> flushes(in.ConsumeIntegralInRange(0, 6));
        static const int modes[] = {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH,
                                    Z_BLOCK};
        for (auto& f : flushes) {
            f.pos = in.ConsumeIntegral<uint32_t>();
            f.mode = in.PickValueInArray(modes);
            if (in.ConsumeBool()) f.level = in.ConsumeIntegralInRange(-1, 9);
        }
        e.data = Contents(in, i == count - 1, kMaxTotal - total);
        total += e.data.size();
        for (auto& f : flushes) f.pos = e.data.empty() ? 0 : f.pos % (e.data.size() + 1);
        if (e.method == 8)
            e.packed = DeflateWith(e.data, level, windowBits, memLevel, strategy, flushes);
        entries.push_back(std::move(e));
    }
    testzip::Options opt;
    opt.zip64End = (count & 1) && (total & 1);
    // No "PK" in the comment: an end record's signature inside it makes the archive ambiguous
    // for any reader that searches backwards, which is ZIP's own fault, not the reader's.
    opt.comment = std::string(total % 7 * 5, 'c');
    const std::string prefix(total % 13 * 97, '\x7f');
    const std::string archive = prefix + testzip::Make(entries, opt);

    static const int fd = ::memfd_create("zip", 0);
    if (fd < 0) Fail("memfd_create");
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, archive.data(), archive.size(), 0) != ssize_t(archive.size()))
        Fail("pwrite");

    // One reader opened afresh for every archive (see zip_reader_fuzz.cpp).
    static platform::ZipReader zr;
    zr.Close();
    if (auto err = zr.OpenRange(fd, prefix.size(), archive.size() - prefix.size()))
        Fail("refused a sound archive:", *err);
    if (zr.EntryCount() != entries.size()) Fail("entry count");
    auto err = zr.ForEach([&](const platform::ZipEntry& ze, uint64_t i) -> platform::ZipError {
        const testzip::Entry& want = entries.at(i);
        if (ze.name != want.name || ze.size != want.data.size() || ze.method != want.method)
            Fail("entry header differs:", ze.name);
        std::string got;
        got.reserve(want.data.size());
        if (auto err = zr.Extract(ze, [&](const char* p, std::size_t n) -> platform::ZipError {
                got.append(p, n);
                return std::nullopt;
            }))
            Fail("refused a sound entry:", *err);
        if (got != want.data)
            Fail("entry read back differs:", ze.name + " " + std::to_string(got.size()) +
                                                 " bytes, not " + std::to_string(want.data.size()));
        return std::nullopt;
    });
    if (err) Fail("walk failed:", *err);
    return 0;
}
