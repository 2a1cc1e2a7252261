/*
 * Answers the installers' questions about drives, the host version and host path names from what
 * hrx::drive and hrx::machine supply. A query by letter looks the drive up first and returns that
 * lookup's code on failure, then checks readiness where a medium matters. The one state kept
 * between calls is media_seen, guarded by media_mu: query_label compares a drive's present medium
 * with it to notice a change.
 */
#include "hrxinst/drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "hrx/path.h"
#include "text_internal.h"

namespace fs = std::filesystem;

namespace hrxinst {

namespace {

DriveKind kind_of(const hrx::Drive& d) {
    switch (d.type) {
        case hrx::DriveType::removable:
            return DriveKind::removable;
        case hrx::DriveType::cd:
            return DriveKind::cd;
        case hrx::DriveType::remote:
            return DriveKind::remote;
        case hrx::DriveType::absent:
            return DriveKind::absent;
        // Only a fixed drive leaves the switch, so type=fixed with fs=LAN becomes remote, while
        // type=removable stays removable whatever its file system.
        case hrx::DriveType::fixed:
            break;
    }
    // Older machine descriptions mark a network drive by its file system alone.
    return ieq(d.fs, "LAN") ? DriveKind::remote : DriveKind::fixed;
}

bool has_medium_slot(DriveKind k) { return k == DriveKind::removable || k == DriveKind::cd; }

// What identifies the medium in a drive: where its root leads and that directory's inode.
struct MediumId {
    std::string where;
    ino_t ino = 0;
    // Inode numbers repeat across file systems, so the device number is needed with them.
    dev_t dev = 0;
    bool operator==(const MediumId&) const = default;
};

MediumId medium_id(const hrx::Drive& d) {
    MediumId id;
    std::error_code ec;
    id.where = fs::canonical(d.root, ec).string();
    struct stat st {};
    if (::stat(d.root.c_str(), &st) == 0) {
        id.ino = st.st_ino;
        id.dev = st.st_dev;
    }
    return id;
}

std::mutex media_mu;
std::map<std::string, MediumId>& media_seen() {
    static auto* m = new std::map<std::string, MediumId>;  // lives to the end of the process
    return *m;
}

}  // namespace

DriveKind drive_kind(char letter) {
    hrx::Drive d;
    if (hrx::drive(letter, d)) return DriveKind::absent;
    return kind_of(d);
}

APIRET query_fs_name(char letter, std::string& out) {
    out.clear();
    hrx::Drive d;
    if (APIRET rc = hrx::drive(letter, d)) return rc;
    out = d.fs;
    return hrx::NO_ERROR;
}

APIRET query_removable(char letter, bool& removable) {
    removable = false;
    hrx::Drive d;
    if (APIRET rc = hrx::drive(letter, d)) return rc;
    const DriveKind k = kind_of(d);
    // Remote and fixed drives are settled before readiness is asked, which concerns only drives
    // with a medium slot.
    if (k == DriveKind::remote) return hrx::ERROR_INVALID_FUNCTION;
    if (!has_medium_slot(k)) return hrx::NO_ERROR;
    if (APIRET rc = hrx::drive_ready(letter)) return rc;
    removable = true;
    return hrx::NO_ERROR;
}

APIRET query_label(char letter, std::string& out) {
    out.clear();
    hrx::Drive d;
    if (APIRET rc = hrx::drive(letter, d)) return rc;
    // An empty drive returns here and leaves media_seen alone, so taking a medium out and putting
    // the same one back is no change.
    if (APIRET rc = hrx::drive_ready(letter)) return rc;
    if (has_medium_slot(kind_of(d))) {
        const MediumId now = medium_id(d);
        std::lock_guard<std::mutex> lk(media_mu);
        const std::string key = d.root.string();
        auto it = media_seen().find(key);
        const bool changed = it != media_seen().end() && !(it->second == now);
        // Stored before the return, so a change is reported once: with disk0 recorded, finding
        // disk1 gives ERROR_DISK_CHANGE, and the next call finds disk1 equal and reads the label.
        media_seen()[key] = now;
        if (changed) return ERROR_DISK_CHANGE;
    }
    return hrx::drive_label(letter, out);
}

APIRET query_free_space(char letter, std::uint64_t& bytes) {
    bytes = 0;
    hrx::Drive d;
    if (APIRET rc = hrx::drive(letter, d)) return rc;
    if (APIRET rc = hrx::drive_ready(letter)) return rc;
    if (d.free) {
        bytes = *d.free;
        return hrx::NO_ERROR;
    }
    struct statvfs sv {};
    if (::statvfs(d.root.c_str(), &sv) != 0) return hrx::from_errno(errno);
    // f_bavail counts units of f_frsize; the cast makes the product 64 bits wide even where the
    // fields are narrower.
    bytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    return hrx::NO_ERROR;
}

APIRET query_boot_drive(char& letter) {
    hrx::Machine m;
    if (APIRET rc = hrx::machine(m)) return rc;
    letter = m.boot;
    return hrx::NO_ERROR;
}

APIRET fs_control(char letter, std::uint32_t, void*, std::size_t) {
    hrx::Drive d;
    if (APIRET rc = hrx::drive(letter, d)) return rc;
    return hrx::ERROR_INVALID_FUNCTION;
}

APIRET query_host_version(int& major, int& minor) {
    // Set first, so the caller holds 20 and 45 when host_version is missing and also on the error
    // returns.
    major = 20;
    minor = 45;
    hrx::Machine m;
    if (APIRET rc = hrx::machine(m)) return rc;
    if (m.host_version.empty()) return hrx::NO_ERROR;
    const std::string& v = m.host_version;
    const auto dot = v.find('.');
    auto number = [](std::string_view s, int& out) {
        // Six digits at most keep the value under 1,000,000, so out cannot overflow.
        if (s.empty() || s.size() > 6) return false;
        out = 0;
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int a = 0, b = 0;
    // "20.10" splits at index 2 into 20 and 10; "20.1.0" fails because its second part holds a
    // dot. Parsing into a and b leaves the defaults untouched on failure.
    if (dot == std::string::npos || !number(std::string_view(v).substr(0, dot), a) ||
        !number(std::string_view(v).substr(dot + 1), b))
        return hrx::ERROR_INVALID_PARAMETER;
    major = a;
    minor = b;
    return hrx::NO_ERROR;
}

APIRET to_host_path(const fs::path& linux_path, std::string& out) {
    out.clear();
    hrx::Machine m;
    if (APIRET rc = hrx::machine(m)) return rc;
    std::error_code ec;
    // Resolves links in the part of the path that exists and accepts a tail that does not, so a
    // file yet to be made gets a host name too.
    const fs::path p = fs::weakly_canonical(fs::absolute(linux_path, ec), ec);
    const hrx::Drive* best = nullptr;
    fs::path best_rel;
    std::size_t best_len = 0;
    for (const auto& d : m.drives) {
        std::error_code ec2;
        const fs::path root = fs::weakly_canonical(d.root, ec2);
        if (ec2) continue;
        const fs::path rel = p.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") continue;
        const std::size_t len = root.native().size();
        // One drive's root may lie inside another's: the longest root gives the closest drive, and
        // on equal lengths the first listed stays.
        if (!best || len > best_len) {
            best = &d;
            best_rel = rel;
            best_len = len;
        }
    }
    if (!best) return hrx::ERROR_PATH_NOT_FOUND;
    out = std::string(1, best->letter) + ":\\";
    bool first = true;
    for (const auto& c : best_rel) {
        // A path equal to the root is relative to it as a single dot, which leaves just the
        // letter, colon and backslash.
        if (c == "." || c.empty()) continue;
        if (!first) out += '\\';
        out += c.string();
        first = false;
    }
    return hrx::NO_ERROR;
}

APIRET query_own_executable(std::string& out) {
    out.clear();
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return hrx::from_errno(ec.value());
    if (to_host_path(exe, out) != hrx::NO_ERROR) out = exe.string();
    return hrx::NO_ERROR;
}

}  // namespace hrxinst
