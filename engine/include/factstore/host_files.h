// The file services the fact store and the engine use, behind one small interface so that the
// host layer's file functions can take their place and tests can watch every call.
//
// Threads: host_files() and set_host_files() from any thread (a seam: hrx/seam.h). A HostFiles
// keeps no state between calls (HostLayerFiles::info uses the host layer's kept answers,
// hrx/file_watch.h); HostLayerFiles may be called from any thread, each call
// standing alone.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qf {

// Last-write date and time to the second.
struct Stamp {
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    bool operator==(const Stamp&) const = default;
};

// Host return codes used here (the host's own numbers).
enum : std::uint32_t { FILE_OK = 0, FILE_NOT_FOUND = 2, PATH_NOT_FOUND = 3, ACCESS_DENIED = 5 };

// Each call returns FILE_OK (0) or the host's code of the failure: FILE_NOT_FOUND for a missing
// file (or a directory where a file is wanted), PATH_NOT_FOUND for a missing directory,
// ACCESS_DENIED, or another host code. Outputs are set only on success.
class HostFiles {
public:
    virtual ~HostFiles() = default;
    // Whole file, bytes as they are.
    virtual std::uint32_t read(std::string_view name, std::string& out) = 0;
    // Replaces the file atomically (temporary file in the same directory, never through a
    // symbolic link, flushed, renamed over the old one).
    virtual std::uint32_t replace(std::string_view name, std::string_view contents) = 0;
    // Opens for appending (created when missing), writes, closes.
    virtual std::uint32_t append(std::string_view name, std::string_view data) = 0;
    // Size and last-write stamp of an existing regular file.
    virtual std::uint32_t info(std::string_view name, std::uint64_t& size, Stamp& written) = 0;
    // info's answer for one name: rc, and on FILE_OK the size and stamp.
    struct Info {
        std::uint32_t rc = FILE_NOT_FOUND;
        std::uint64_t size = 0;
        Stamp written;
    };
    // info for each of `names` into out[i] (as many as names), as if at one instant. A host
    // whose look-ups share work does them together; by default each in turn.
    virtual void infos(std::span<const std::string_view> names, Info* out);
    // True when the directory holds at least one file (subdirectories do not count); false
    // also when it cannot be read.
    virtual bool dir_has_files(std::string_view dir) = 0;
    // Copies a file, replacing the target.
    virtual std::uint32_t copy(std::string_view from, std::string_view to) = 0;
    // Deletes a file.
    virtual std::uint32_t remove(std::string_view name) = 0;
};

// The host layer's file services: host-style names, existing entries found without regard to
// case.
class HostLayerFiles : public HostFiles {
public:
    std::uint32_t read(std::string_view name, std::string& out) override;
    std::uint32_t replace(std::string_view name, std::string_view contents) override;
    std::uint32_t append(std::string_view name, std::string_view data) override;
    std::uint32_t info(std::string_view name, std::uint64_t& size, Stamp& written) override;
    // One look at the kept answers' notices and settings for all the names.
    void infos(std::span<const std::string_view> names, Info* out) override;
    bool dir_has_files(std::string_view dir) override;
    std::uint32_t copy(std::string_view from, std::string_view to) override;
    std::uint32_t remove(std::string_view name) override;
};

// The process's file services (HostLayerFiles unless a test replaced them).
HostFiles& host_files();
// Replaces them for every later host_files(); null goes back to HostLayerFiles. The object
// replaced stays alive, so a reference handed out before stays valid.
void set_host_files(std::shared_ptr<HostFiles> f);

}  // namespace qf
