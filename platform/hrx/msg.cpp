/*
 * Retrieves numbered messages from text files, fills in their inserts and, when that fails,
 * supplies the host's own text for the failure instead. get_message calls compose, which has load
 * find, read and parse the file and then formats the message. If any step gives a code, host_text
 * runs compose again on the host file and falls back to a fixed sentence. Parsed files are shared
 * through a cache guarded by one mutex, and missed directory look-ups are remembered under
 * another; the two locks are never held together.
 */
#include "hrx/msg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "hrx/file.h"
#include "hrx/path.h"
#include "hrx/program.h"
#include "path_internal.h"

namespace fs = std::filesystem;

namespace hrx {

namespace {

constexpr const char* kHostFile = "HRM001.MSG";

// The defaults are overwritten by parse before a message is stored.
struct Message {
    char type = 'E';
    std::string text;  // continuation lines joined with CR LF; no final line end
};

// Filled once by parse and then shared as const, so readers need no lock after load returns.
struct MessageFile {
    std::string prefix;
    std::map<std::uint32_t, Message> messages;
};

// Time and size are those of the stat made before the file was read. If the file changes in
// between, the entry carries the older values and the next call reads the file again.
struct CacheEntry {
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
    std::shared_ptr<const MessageFile> file;
};

std::mutex g_cache_mu;
std::map<std::string, CacheEntry> g_cache;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Parses one message file's text; false when it is not in message-file form.
bool parse(const std::string& text, MessageFile& out) {
    // Points at the message that continuation lines extend. Map nodes stay in place when others
    // are inserted, so the pointer remains valid while parsing goes on.
    Message* last = nullptr;
    bool have_prefix = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t first = 0;
        while (first < line.size() && blank(line[first])) ++first;
        // A blank line leaves `last` alone, so a continuation after it still belongs to the
        // message before it.
        if (first == line.size()) continue;  // empty or blank line
        // This test comes before the comment and prefix tests, so an indented '#' is message text
        // and not a comment.
        if (first > 0) {
            // A continuation line: its text without the leading blanks, on a new line.
            if (!last) return false;
            last->text += "\r\n";
            last->text += line.substr(first);
            continue;
        }
        // A comment line ends the message before it: a continuation directly after a comment makes
        // the whole file invalid.
        if (line[0] == '#') {
            last = nullptr;
            continue;
        }
        if (line.rfind("prefix", 0) == 0 && line.size() > 6 && blank(line[6])) {
            std::size_t b = 7;
            while (b < line.size() && blank(line[b])) ++b;
            std::string pfx = line.substr(b);
            while (!pfx.empty() && blank(pfx.back())) pfx.pop_back();
            // The prefix is exactly three bytes once trailing blanks are dropped, and a second
            // prefix line is refused.
            if (pfx.size() != 3 || have_prefix) return false;
            out.prefix = pfx;
            have_prefix = true;
            last = nullptr;
            continue;
        }
        // "NNNN T text"
        std::size_t d = 0;
        while (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d]))) ++d;
        // Nine digits at most keep the number within 32 bits. The size test guarantees a character
        // after the blank: "0050 E" has d = 4 and size 6, so line[5] can be read.
        if (d == 0 || d > 9 || d + 2 > line.size() || !blank(line[d])) return false;
        char type = line[d + 1];
        if (!std::strchr("EWIPHN", type) || (d + 2 < line.size() && !blank(line[d + 2])))
            return false;
        if (!have_prefix) return false;
        std::uint32_t number =
            static_cast<std::uint32_t>(std::strtoul(line.substr(0, d).c_str(), nullptr, 10));
        // A repeated number makes the whole file invalid; neither text wins.
        if (out.messages.count(number)) return false;
        Message m;
        m.type = type;
        // Skips one blank after the type letter, and any further blanks stay in the text. For
        // "0050 E" there is nothing at d + 3 = 7, so the text stays empty.
        if (d + 3 < line.size()) m.text = line.substr(d + 3);
        last = &(out.messages[number] = std::move(m));
    }
    // An empty file or one of comments alone is refused; a prefix without messages is accepted.
    return have_prefix;
}

// The lookup itself: the exact name first, then the entries matching ignoring case.
bool find_in_dir(const fs::path& dir, const std::string& name, fs::path& out, struct stat& st) {
    fs::path exact = dir / name;
    if (::stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        out = exact;
        return true;
    }
    std::vector<std::string> names;
    if (!detail::entries_matching(dir, name, names)) return false;
    for (const auto& n : names) {
        fs::path p = dir / n;
        // A directory or other special file of a matching name is passed over, so the search can
        // go on to the next match.
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out = p;
            return true;
        }
    }
    return false;
}

// Search directories that lacked a file at the last look ("dir" NUL "name"). Such a directory
// is asked first whether it holds any entry of that name in any case, which a kept listing
// answers with one look at the directory.
std::mutex g_missed_mu;
std::set<std::string> g_missed;

// Looks `name` up in `dir`, ignoring case; `st` receives the file's status.
bool find_in(const fs::path& dir, const std::string& name, fs::path& out, struct stat& st) {
    // The NUL cannot occur in a path, so two different pairs of directory and name never give the
    // same key.
    const std::string key = dir.native() + '\0' + name;
    bool missed;
    {
        std::lock_guard<std::mutex> lk(g_missed_mu);
        missed = g_missed.count(key) != 0;
    }
    std::vector<std::string> names;
    // The set is only a hint. When the listing fails or shows a matching entry, the full look-up
    // below decides, so a file that has appeared since is still found.
    if (missed && detail::entries_matching(dir, name, names) && names.empty()) return false;
    const bool found = find_in_dir(dir, name, out, st);
    std::lock_guard<std::mutex> lk(g_missed_mu);
    if (found) {
        g_missed.erase(key);
    } else {
        // Dropping everything at 64 entries bounds the memory and costs no more than a full
        // look-up per directory afterwards.
        if (g_missed.size() >= 64) g_missed.clear();
        g_missed.insert(key);
    }
    return found;
}

// Finds a message file: a bare name through the search path, any other name as a host name.
// `st` receives the status of the file found.
APIRET locate(std::string_view file, fs::path& out, struct stat& st) {
    std::string name(file);
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    // A name with a separator or a drive colon names one place and is never searched for along the
    // path.
    if (name.find_first_of("\\/:") != std::string::npos) {
        if (APIRET rc = resolve_path(name, out)) return rc;
        if (::stat(out.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
        return NO_ERROR;
    }
    for (const fs::path& dir : message_path())
        if (find_in(dir, name, out, st)) return NO_ERROR;
    return ERROR_FILE_NOT_FOUND;
}

APIRET load(std::string_view file, std::shared_ptr<const MessageFile>& out) {
    fs::path p;
    struct stat st {};
    if (APIRET rc = locate(file, p, st)) return rc;
    // Only a name with a directory can get here as something other than a regular file, because
    // the path search accepts regular files alone.
    if (!S_ISREG(st.st_mode)) return ERROR_MR_UN_ACC_MSGF;
    std::int64_t mtime =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::string key = p.string();
    // Held through reading and parsing, so threads that want the same new file parse it once; the
    // others find it in the cache.
    std::lock_guard<std::mutex> lk(g_cache_mu);
    auto it = g_cache.find(key);
    if (it != g_cache.end() && it->second.mtime_ns == mtime && it->second.size == st.st_size) {
        out = it->second.file;
        return NO_ERROR;
    }
    std::string text;
    APIRET rc = read_text_file(p.string(), text);
    // The file can vanish between the stat and the read, which then counts as not found like any
    // missing file.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    if (rc) return ERROR_MR_UN_ACC_MSGF;
    auto mf = std::make_shared<MessageFile>();
    // A refused file is not cached and is parsed again at the next call.
    if (!parse(text, *mf)) return ERROR_MR_INV_MSGF_FORMAT;
    g_cache[key] = CacheEntry{mtime, static_cast<std::int64_t>(st.st_size), mf};
    out = mf;
    return NO_ERROR;
}

// Replaces %1..%9 in one pass; a %n beyond the inserts stays.
std::string substitute(const std::string& text, const char* const* inserts, std::size_t count) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            // Inserted text is not scanned again, so an insert "%2" appears literally. Only one
            // digit is read: "%10" is insert 1 followed by '0'. A null insert within the count
            // yields nothing.
            if (n < count) {
                if (inserts && inserts[n]) out += inserts[n];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The full text of a message: identifier for types E W I P H, inserts, final CR LF.
APIRET compose(std::string& out, const char* const* inserts, std::size_t count,
               std::string_view file, std::uint32_t number) {
    out.clear();
    std::shared_ptr<const MessageFile> mf;
    if (APIRET rc = load(file, mf)) return rc;
    auto it = mf->messages.find(number);
    if (it == mf->messages.end()) return ERROR_MR_MID_NOT_FOUND;
    const Message& m = it->second;
    if (m.type != 'N') {
        char id[32];
        // Four digits are a minimum: prefix ENG, number 105 and type E give "ENG0105E: ", while
        // 12345 keeps all five digits.
        std::snprintf(id, sizeof id, "%s%04u%c: ", mf->prefix.c_str(), number, m.type);
        out = id;
    }
    out += substitute(m.text, inserts, count);
    out += "\r\n";
    return NO_ERROR;
}

// The host's own text for a failure of retrieval `rc` (file `file`, number `number`).
std::string host_text(APIRET rc, std::string_view file, std::uint32_t number) {
    std::string num = std::to_string(number);
    std::string fname(file);
    const char* ins[2] = {num.c_str(), fname.c_str()};
    const char* const* use = nullptr;
    std::size_t cnt = 0;
    if (rc == ERROR_MR_MID_NOT_FOUND) {
        use = ins;
        cnt = 2;
    } else if (rc == ERROR_MR_UN_ACC_MSGF || rc == ERROR_MR_INV_MSGF_FORMAT) {
        // These texts take the file name as %1, so the array is entered one element later.
        use = ins + 1;
        cnt = 1;
    }
    std::string out;
    // Calls compose and not get_message, so a missing host file ends in the fixed text below and
    // not in endless recursion.
    if (compose(out, use, cnt, kHostFile, rc) == NO_ERROR) return out;
    char buf[160];
    std::snprintf(
        buf, sizeof buf,
        "SYS%04u: Host error %u; its text cannot be shown (%s is missing or damaged).\r\n", rc, rc,
        kHostFile);
    return buf;
}

}  // namespace

std::vector<fs::path> message_path() {
    std::vector<fs::path> dirs;
    if (const char* mp = std::getenv("QUILLON_MSGPATH"); mp && *mp) {
        const std::string_view all = mp;
        std::size_t b = 0;
        for (;;) {
            const std::size_t e = all.find(':', b);
            // Empty parts are skipped: "a::b" gives a and b. Without a further colon the count is
            // npos, which takes the rest of the string.
            const std::string_view dir = all.substr(b, e == std::string_view::npos ? e : e - b);
            if (!dir.empty()) dirs.emplace_back(dir);
            if (e == std::string_view::npos) break;
            b = e + 1;
        }
    }
    if (fs::path self = program_directory(); !self.empty()) dirs.push_back(std::move(self));
    dirs.emplace_back(".");
    return dirs;
}

APIRET get_message(std::string& out, const char* const* inserts, std::size_t count,
                   std::string_view file, std::uint32_t number) {
    // More than nine inserts are refused before any file is looked for, since the text can only
    // name %1 to %9.
    APIRET rc = count > 9 ? ERROR_MR_INV_IVCOUNT : compose(out, inserts, count, file, number);
    if (rc) out = host_text(rc, file, number);
    return rc;
}

APIRET get_message(char* buffer, std::size_t size, const char* const* inserts, std::size_t count,
                   std::string_view file, std::uint32_t number, std::size_t& length) {
    length = 0;
    if (!buffer || size == 0) return ERROR_MR_UN_PERFORM;
    std::string text;
    APIRET rc = get_message(text, inserts, count, file, number);
    std::size_t n = text.size();
    // The buffer gets no terminating NUL; `length` alone tells where the text ends. A cut text
    // reports ERROR_MR_MSG_TOO_LONG only when retrieval succeeded, so an earlier failure code is
    // kept.
    if (n > size) {
        n = size;
        if (!rc) rc = ERROR_MR_MSG_TOO_LONG;
    }
    std::memcpy(buffer, text.data(), n);
    length = n;
    return rc;
}

// Threads still composing from a cached file keep it alive through their own shared_ptr.
void clear_message_cache() {
    std::lock_guard<std::mutex> lk(g_cache_mu);
    g_cache.clear();
}

}  // namespace hrx
