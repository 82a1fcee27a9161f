#pragma once
// Unpacking with the inflating on a second thread. Not for callers outside the payload's units.
#include <cstdint>
#include <functional>

#include "installer/error.h"
#include "installer/safe_write.h"
#include "platform/zip_reader.h"

namespace installer {

// Called for each entry, in archive order, with its index and a way to its data.
using EntryFn =
    std::function<Error(const platform::ZipEntry& entry, uint64_t i, const EntryData& fn_Data)>;

// Hands every entry to fn_Entry in archive order, inflating on a second thread (on this one
// where no thread can be started). The first error, fn_Entry's or the archive's, ends the walk
// and is returned.
Error ExtractAll(platform::ZipReader& zr, const EntryFn& fn_Entry);

}  // namespace installer
