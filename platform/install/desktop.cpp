/*
 * Keeps the desktop's objects in one text file in the machine's DESKTOP directory, a line per
 * object with five tab-separated, escaped fields. Create and destroy go through change_store,
 * which locks, loads, applies the change in memory and saves; find and list take the same lock
 * just to load. Desktop itself holds no objects, only a connected flag, so connect must succeed
 * before the other operations and every call sees the file's current content.
 */
#include "hrxinst/desktop.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "hrx/file.h"
#include "hrx/path.h"
#include "text_internal.h"

namespace fs = std::filesystem;

namespace hrxinst {

namespace {

constexpr std::string_view kDesktopId = "<DT_DESKTOP>";

APIRET store_dir(fs::path& out) {
    hrx::Machine m;
    if (APIRET rc = hrx::machine(m)) return rc;
    out = m.dir / "DESKTOP";
    return hrx::NO_ERROR;
}

// Holds the store's lock file exclusively while it lives.
class StoreLock {
public:
    // The lock is advisory and belongs to this open descriptor, so a second StoreLock blocks even
    // within the same process. Check rc() before touching the store, as the constructor reports
    // failure only there.
    explicit StoreLock(const fs::path& dir) {
        fd_ = ::open((dir / "LOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            rc_ = hrx::from_errno(errno);
            return;
        }
        // A signal may interrupt the wait for the lock; only other errors give up.
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                rc_ = hrx::from_errno(errno);
                return;
            }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    APIRET rc() const { return rc_; }

private:
    int fd_ = -1;
    APIRET rc_ = hrx::NO_ERROR;
};

APIRET load(const fs::path& dir, std::vector<DesktopObject>& out) {
    out.clear();
    std::string text;
    const APIRET rc = hrx::read_text_file((dir / "OBJECTS.DAT").string(), text);
    // A store that was never written counts as empty, so the first create needs no special case.
    if (rc == hrx::ERROR_FILE_NOT_FOUND) return hrx::NO_ERROR;
    if (rc) return rc;
    return parse_desktop(text, out);
}

APIRET save(const fs::path& dir, const std::vector<DesktopObject>& objects) {
    return hrx::replace_file((dir / "OBJECTS.DAT").string(), format_desktop(objects));
}

// Runs `change` on the objects under the store's lock and saves them when it succeeds.
APIRET change_store(const std::function<APIRET(std::vector<DesktopObject>&)>& change) {
    // The lock covers load, change and save together, so two processes cannot overwrite each
    // other's updates. If the change returns an error, nothing is written. The change must not
    // call list or find: they would wait for the lock held here.
    fs::path dir;
    if (APIRET rc = store_dir(dir)) return rc;
    StoreLock lock(dir);
    if (lock.rc()) return lock.rc();
    std::vector<DesktopObject> objects;
    if (APIRET rc = load(dir, objects)) return rc;
    if (APIRET rc = change(objects)) return rc;
    return save(dir, objects);
}

void escape_into(std::string& out, std::string_view field) {
    // After this a field holds no raw tab or line break, so these can separate fields and lines.
    // The backslash is escaped as well, so a path such as C:\temp is not read back with a tab in
    // it.
    for (char c : field) switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
}

bool unescape(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // A backslash at the end of the field, or before an unlisted character, makes the whole
        // field invalid; out may then be partly filled.
        if (++i >= in.size()) return false;
        switch (in[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

bool known_class(std::string_view cls) {
    return cls == "DTFolder" || cls == "DTProgram" || cls == "DTShadow";
}

bool is_object_id(std::string_view id) {
    // Needs at least one character between the brackets.
    return id.size() > 2 && id.front() == '<' && id.back() == '>';
}

}  // namespace

std::string setup_value(std::string_view setup, std::string_view key) {
    std::size_t pos = 0;
    // Walks the pairs between semicolons and returns the first match. Only the first equals sign
    // splits a pair, so for A=1;B=x=y the key B gives x=y. A missing key and an empty value both
    // give an empty string.
    while (pos <= setup.size()) {
        std::size_t end = setup.find(';', pos);
        if (end == std::string_view::npos) end = setup.size();
        const std::string_view pair = setup.substr(pos, end - pos);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && ieq(pair.substr(0, eq), key))
            return std::string(pair.substr(eq + 1));
        pos = end + 1;
    }
    return "";
}

std::string format_desktop(const std::vector<DesktopObject>& objects) {
    std::string out;
    for (const auto& o : objects) {
        for (const std::string* f : {&o.id, &o.cls, &o.location, &o.title}) {
            escape_into(out, *f);
            out += '\t';
        }
        // The setup field comes last and ends with the line break instead of a tab, which makes
        // exactly five fields.
        escape_into(out, o.setup);
        out += '\n';
    }
    return out;
}

APIRET parse_desktop(std::string_view text, std::vector<DesktopObject>& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            // Splits at raw tabs before unescaping; the other way round, an escaped tab inside a
            // title would split the field.
            const std::size_t tab = line.find('\t', at);
            std::string field;
            if (!unescape(line.substr(at, tab == std::string_view::npos ? line.npos : tab - at),
                          field))
                return hrx::ERROR_INVALID_PARAMETER;
            fields.push_back(std::move(field));
            if (tab == std::string_view::npos) break;
            at = tab + 1;
        }
        // One malformed line fails the whole parse, so change_store stops before saving and the
        // file stays as it was.
        if (fields.size() != 5 || !is_object_id(fields[0])) return hrx::ERROR_INVALID_PARAMETER;
        // The file has location before title, the struct title before location, hence 3 before 2.
        out.push_back({fields[0], fields[1], fields[3], fields[2], fields[4]});
    }
    return hrx::NO_ERROR;
}

APIRET Desktop::connect() {
    fs::path dir;
    if (APIRET rc = store_dir(dir)) return rc;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        // Only the last directory is created; a missing machine directory is an error.
        if (!fs::is_directory(dir.parent_path(), ec)) return hrx::ERROR_PATH_NOT_FOUND;
        // Another process may have created the directory since the check above, so one that exists
        // by now is accepted too.
        if (!fs::create_directory(dir, ec) && !fs::is_directory(dir, ec))
            return ec ? hrx::from_errno(ec.value()) : hrx::ERROR_PATH_NOT_FOUND;
    }
    connected_ = true;
    return hrx::NO_ERROR;
}

void Desktop::disconnect() { connected_ = false; }

APIRET Desktop::create(std::string_view cls, std::string_view title, std::string_view setup,
                       std::string_view location, bool replace) {
    if (!connected_) return hrx::ERROR_INVALID_HANDLE;
    // The id comes from the setup string; a setup without OBJECTID gives an empty id, which is
    // refused below.
    const std::string id = setup_value(setup, "OBJECTID");
    if (!known_class(cls) || !is_object_id(id)) return hrx::ERROR_INVALID_PARAMETER;
    if (cls == "DTShadow") {
        const std::string target = setup_value(setup, "SHADOWID");
        if (target.empty()) return hrx::ERROR_INVALID_PARAMETER;
        // A shadow may point to an object id or to a file. Only the file is checked for existence;
        // an object id is taken as it is.
        if (!is_object_id(target) && !hrx::file_exists(target)) return hrx::ERROR_FILE_NOT_FOUND;
    }
    return change_store([&](std::vector<DesktopObject>& objects) -> APIRET {
        // Checked under the lock, so the folder cannot be destroyed between this test and the
        // save.
        if (location != kDesktopId) {
            bool found = false;
            for (const auto& o : objects)
                if (ieq(o.id, location) && o.cls == "DTFolder") found = true;
            if (!found) return hrx::ERROR_PATH_NOT_FOUND;
        }
        DesktopObject obj{id, std::string(cls), std::string(title), std::string(location),
                          std::string(setup)};
        for (auto& o : objects)
            if (ieq(o.id, id)) {
                if (!replace) return hrx::ERROR_DUPLICATE_NAME;
                // Overwrites every field but keeps the object's place in the list.
                o = obj;
                return hrx::NO_ERROR;
            }
        objects.push_back(std::move(obj));
        return hrx::NO_ERROR;
    });
}

APIRET Desktop::find(std::string_view id, DesktopObject& out) {
    if (!connected_) return hrx::ERROR_INVALID_HANDLE;
    std::vector<DesktopObject> objects;
    // The lock is released when list returns, so the result is a snapshot that another process may
    // since have changed.
    if (APIRET rc = list(objects)) return rc;
    for (const auto& o : objects)
        if (ieq(o.id, id)) {
            out = o;
            return hrx::NO_ERROR;
        }
    return hrx::ERROR_FILE_NOT_FOUND;
}

APIRET Desktop::destroy(std::string_view id) {
    if (!connected_) return hrx::ERROR_INVALID_HANDLE;
    return change_store([&](std::vector<DesktopObject>& objects) -> APIRET {
        // The object and, for a folder, everything whose location leads to it.
        std::set<std::string> gone;
        // Collects the id as stored, since the later lookups in the set compare exactly.
        for (const auto& o : objects)
            if (ieq(o.id, id)) gone.insert(o.id);
        if (gone.empty()) return hrx::ERROR_FILE_NOT_FOUND;
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& o : objects)
                if (!gone.count(o.id) && gone.count(o.location)) grew = gone.insert(o.id).second;
        }
        std::erase_if(objects, [&](const DesktopObject& o) { return gone.count(o.id) > 0; });
        return hrx::NO_ERROR;
    });
}

APIRET Desktop::list(std::vector<DesktopObject>& out) {
    if (!connected_) return hrx::ERROR_INVALID_HANDLE;
    fs::path dir;
    if (APIRET rc = store_dir(dir)) return rc;
    StoreLock lock(dir);
    if (lock.rc()) return lock.rc();
    return load(dir, out);
}

}  // namespace hrxinst
