#pragma once
// The working files and the progress arithmetic of the payload copy and extraction.
#include <cstdint>
#include <optional>
#include <string>

namespace installer {

// The working archive and folder, in the current folder.
inline constexpr const char* WORK_ARCHIVE = "KestrelmountTemp.zip";
inline constexpr const char* WORK_FOLDER = "KestrelmountTemp";

// What the archive the installer carries holds, read from its central directory before anything
// is written.
struct ArchiveFacts {
    // The bytes the working archive takes.
    uint64_t i_ArchiveBytes = 0;
    // The room the unpacked tree takes: every entry in whole blocks, a folder or empty file one.
    uint64_t i_TreeBytes = 0;
    // The product tree's "VERSION" file, without its line end; none when the tree has none.
    std::optional<std::string> str_Version;
};

// The copy reads the installer file in chunks of this size.
inline constexpr int64_t CHUNK_SIZE = 4000000;

// Progress after chunk k (from 1) of a copy with chunk count i_Chunks: 1 + k / C * 9 in single
// precision, truncated. A chunk count of 0 gives the bar's minimum 0.
int CopyProgress(int64_t i_Chunk, int64_t i_Chunks);

// Progress after entry i (from 0) of i_Entries: 10 + i / N * 55 in single precision, truncated.
int ExtractProgress(uint64_t i_Entry, uint64_t i_Entries);

}  // namespace installer
