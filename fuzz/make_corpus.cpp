// Writes the fuzz seeds that are not taken from elsewhere into fuzz/corpus/<target>/: archives
// of every kind the tests' ZIP writer makes (sound and hostile), and a few terminal streams and
// marked-up texts. Run by hand when the seeds change:
//   build/fuzz/fuzz/make_corpus fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_zip.h"

namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces a seed of the same name. Binary mode and the
// string's own length keep zero bytes intact, and the temporary stream closes the file at the end
// of the statement.
void Write(const fs::path& dir, const std::string& name, const std::string& data) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus CORPUS-FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    using testzip::Entry;
    using testzip::Make;
    // 39 bytes long, which is what makes the false size of 5 in lies.zip a contradiction.
    const std::string text = "Kestrelmount kestrelmount kestrelmount\n";
    // Modes are octal Unix ones: 0120777 is a symbolic link whose data is its target, 0104755 a
    // set-user-ID file. Order matters in the hostile archives: "out" must come before "out/f" so
    // that the second entry would be written through the link, and "a" before "a/b" so that a file
    // stands where a folder is needed. The target of "d/back" goes from d up to the root, into d,
    // back to the root and then one level above it.
    const struct {
        const char* name;
        std::string data;
    } archives[] = {
        {"tree.zip", Make({{.name = "bin/", .data = "", .method = 0, .mode = 040755},
                           {.name = "bin/run", .data = "#!/bin/sh\n", .mode = 0100755},
                           {.name = "conf/a.conf", .data = text},
                           {.name = "link", .data = "bin/run", .method = 0, .mode = 0120777}})},
        {"descriptor-zip64.zip",
         Make({{.name = "d", .data = text, .descriptor = true},
               {.name = "z", .data = text, .zip64 = true},
               {.name = "dz", .data = text, .descriptor = true, .zip64 = true}},
              {.zip64End = true})},
        {"modes.zip", Make({{.name = "suid", .data = "x", .mode = 0104755},
                            {.name = "dos", .data = "x", .mode = 0},
                            {.name = "ro/", .data = "", .method = 0, .mode = 040500}})},
        {"hostile-names.zip", Make({{.name = "../up", .data = "x"},
                                    {.name = "/abs", .data = "x"},
                                    {.name = "a/../../b", .data = "x"},
                                    {.name = "./", .data = "", .method = 0, .mode = 040755}})},
        {"hostile-links.zip",
         Make({{.name = "out", .data = "../x", .method = 0, .mode = 0120777},
               {.name = "out/f", .data = "x"},
               {.name = "abs", .data = "/etc", .method = 0, .mode = 0120777},
               {.name = "d/back", .data = "../d/../..", .method = 0, .mode = 0120777}})},
        {"file-then-folder.zip", Make({{.name = "a", .data = "x"},
                                       {.name = "a/b", .data = "y"},
                                       {.name = "c/", .data = "", .method = 0, .mode = 040755},
                                       {.name = "c", .data = "z"}})},
        {"lies.zip", Make({{.name = "crc", .data = text, .crc = 1},
                           {.name = "long", .data = text, .size = 5},
                           {.name = "short", .data = text, .compressedSize = 3}})},
        {"overlap.zip", Make({{.name = "a", .data = text}, {.name = "b", .shareWith = 0}})},
        {"comment.zip", Make({{.name = "a", .data = text, .method = 0}}, {.comment = "note"})},
    };
    // The unzip target takes its whole input as the archive, so these seeds carry no leading
    // choice bytes, unlike the streams and texts below.
    for (const auto& a : archives) {
        Write(root / "unzip", a.name, a.data);
        Write(root / "zip_reader", a.name, a.data);
    }

    // The round trip reads its own layout; any bytes start it off.
    Write(root / "zip_roundtrip", "text", text + text);
    Write(root / "zip_roundtrip", "chunks", std::string("\x03\x01\x05\x09\x0f\x02\x01", 7) + text);
    // Built by count, because a string made from a plain literal ends at its first zero byte.
    Write(root / "zip_roundtrip", "zeros", std::string(300, '\0'));

    // Each stream starts with the header the decoder target expects: a count of read sizes, then
    // the sizes, each stored as one less than its value. "keys" has 3 sizes, and its bytes 1, 2, 5
    // mean reads of 2, 3 and 6 bytes. "utf8" reads 2 bytes at a time, so its first read ends
    // between the two bytes of the accented letter. A change to the header format in the target
    // needs the same change here.
    const struct {
        const char* name;
        std::string data;
    } streams[] = {
        {"keys",
         std::string("\x03\x01\x02\x05") + "\x1b[A\x1b[1;5C\x1bOP\x1b[15~\x1b\x1bx\x7f\t\r"},
        {"mouse", std::string("\x02\x03\x07") + "\x1b[<0;12;5M\x1b[<0;12;5m\x1b[<64;1;1M\x1b[M !!"},
        {"utf8", std::string("\x01\x01") + "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80 \xff\xc3"},
    };
    for (const auto& s : streams) Write(root / "input_decoder", s.name, s.data);

    // The markup target takes width, start and alignment from the first three bytes, the first two
    // as signed numbers. "tags" gives width 12, start 2, alignment 1; "broken" gives width 5 and,
    // from 0xfe, start -2. The text of "broken" also stops two bytes into a three-byte character,
    // to exercise input that ends too early.
    const struct {
        const char* name;
        std::string data;
    } texts[] = {
        {"tags", std::string("\x0c\x02\x01") + "<b:red><c:white> Error </> a<t:>b<f:green>c\nd"},
        {"broken", std::string("\x05\xfe\x02") + "<x:red>a<b:red <c:>\xc3\xa9\xe2\x82"},
        {"wide", std::string("\x08\x00\x00") + "\xe6\xbc\xa2\xe5\xad\x97<c:blue>\xe3\x81\x8b x"},
    };
    for (const auto& t : texts) Write(root / "markup", t.name, t.data);
    return 0;
}
