/*
 * Carries out the file interface through the host layer and holds the one instance that
 * host_files() returns and set_host_files() swaps. Reading, writing, copying and deleting pass
 * straight through with the host's return code. Lookups of size and time use the host's watched
 * answers, single or in a batch, and both forms share from_host to turn them into the interface's
 * terms.
 */
#include "factstore/host_files.h"

#include "hrx/file.h"
#include "hrx/file_watch.h"
#include "hrx/seam.h"

#include <absl/container/inlined_vector.h>

namespace qf {

std::uint32_t HostLayerFiles::read(std::string_view name, std::string& out) {
    return hrx::read_text_file(name, out);
}

std::uint32_t HostLayerFiles::replace(std::string_view name, std::string_view contents) {
    return hrx::replace_file(name, contents);
}

std::uint32_t HostLayerFiles::append(std::string_view name, std::string_view data) {
    return hrx::append_record(name, data);
}

// Default for implementations without a batch lookup of their own, such as MemFiles. out must have
// room for names.size() entries; a name that fails sets only its own rc and the rest are still
// looked up.
void HostFiles::infos(std::span<const std::string_view> names, Info* out) {
    for (std::size_t i = 0; i < names.size(); ++i)
        out[i].rc = info(names[i], out[i].size, out[i].written);
}

// info's answer from the host layer's.
static std::uint32_t from_host(hrx::APIRET rc, const hrx::FileInfo& fi, std::uint64_t& size,
                               Stamp& written) {
    // On failure size and written keep their old values, so callers must look at the code first.
    if (rc) return rc;
    // A directory is reported as a missing file, since callers ask about files only.
    if (fi.attributes & hrx::ATTR_DIRECTORY) return FILE_NOT_FOUND;
    size = fi.size;
    written = Stamp{fi.written.year,  fi.written.month,   fi.written.day,
                    fi.written.hours, fi.written.minutes, fi.written.seconds};
    return FILE_OK;
}

std::uint32_t HostLayerFiles::info(std::string_view name, std::uint64_t& size, Stamp& written) {
    // The same files are looked at on every pass of the engine's loop: a kept answer serves
    // while nothing that could change it has changed.
    hrx::FileInfo fi;
    const hrx::APIRET rc = hrx::watched_file_info(name, fi);
    return from_host(rc, fi, size, written);
}

void HostLayerFiles::infos(std::span<const std::string_view> names, Info* out) {
    // The engine's turns look at two files at a time: no allocation for that many.
    absl::InlinedVector<hrx::FileInfo, 2> fi(names.size());
    absl::InlinedVector<hrx::APIRET, 2> rc(names.size());
    // Entry i of both arrays answers names[i], which the loop below relies on.
    hrx::watched_file_infos(names, fi.data(), rc.data());
    for (std::size_t i = 0; i < names.size(); ++i)
        out[i].rc = from_host(rc[i], fi[i], out[i].size, out[i].written);
}

bool HostLayerFiles::dir_has_files(std::string_view dir) {
    hrx::HDIR h = 0;
    hrx::FileInfo fi;
    const std::string pattern = std::string(dir) + "\\*.*";
    // One match settles the answer. Any error, not just an empty directory, counts as no files.
    if (hrx::find_first(pattern, hrx::ATTR_HIDDEN | hrx::ATTR_SYSTEM, h, fi) != hrx::NO_ERROR)
        return false;
    // The search was opened for a single match; without this its handle would stay open.
    hrx::find_close(h);
    return true;
}

std::uint32_t HostLayerFiles::copy(std::string_view from, std::string_view to) {
    return hrx::file_copy(from, to);
}

std::uint32_t HostLayerFiles::remove(std::string_view name) { return hrx::file_delete(name); }

namespace {
std::shared_ptr<HostFiles> make_host_layer_files() { return std::make_shared<HostLayerFiles>(); }
// Takes a function and not a ready object, because constinit needs a constant initializer and
// make_shared is not one.
constinit hrx::Seam<HostFiles> g_files{make_host_layer_files};
}  // namespace

HostFiles& host_files() { return g_files.get(); }

void set_host_files(std::shared_ptr<HostFiles> f) { g_files.set(std::move(f)); }

}  // namespace qf
