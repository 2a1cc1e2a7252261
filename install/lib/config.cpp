/*
 * Edits CONFIG.SYS as one string in memory and then replaces the file. UpdateConfigSys makes a
 * backup, loads the file and keeps it locked, adds or removes the target path in the list
 * statements, and writes the result. Searches compare a normalized copy of each line, but the
 * offsets they return point into the original text, so an insertion or erasure makes later offsets
 * stale. The first ^Z ends the searchable text. A loaded image holds its lock until
 * WriteConfigImage or CloseConfigImage releases it.
 */
#include "install/config.h"

#include <algorithm>
#include <vector>

#include "hrx/signal.h"
#include "install/fileinst.h"
#include "install/messages.h"
#include "install/paths.h"
#include "install/run_state.h"
#include "zrdbcs.h"

namespace inst {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool line_end(char c) { return c == '\r' || c == '\n' || c == '\x1A'; }

// Several lines can share the key of these kinds, so a search also looks for the caller's text
// within the statement. The range test relies on the order of the REM kinds in the enumeration.
bool value_matched(unsigned kind) {
    return kind == KIND_DEVICE || kind == KIND_RUN || kind == KIND_IFS || kind == KIND_CALL ||
           (kind >= KIND_REM_DEVICE && kind <= KIND_REM_RUN);
}
// Kinds whose single statement holds several values, added and removed one by one. The first range
// also relies on the enumeration's order.
bool list_kind(unsigned kind) {
    return (kind >= KIND_SET_LIST && kind <= KIND_LIBPATH) || kind == KIND_PROTSHELL ||
           kind == KIND_BOOKSHELF || kind == KIND_HELP;
}
bool semicolon_list(unsigned kind) { return list_kind(kind) && kind != KIND_PROTSHELL; }
char separator(unsigned kind) { return kind == KIND_PROTSHELL ? ' ' : ';'; }

// The first ^Z at or after `from` (the text's end when it has none).
std::size_t eof_of(const std::string& text, std::size_t from = 0) {
    const std::size_t z = text.find('\x1A', std::min(from, text.size()));
    return z == std::string::npos ? text.size() : z;
}

// The end of the line that starts at `pos` (its CR, LF or ^Z).
std::size_t end_of_line(const std::string& text, std::size_t pos) {
    while (pos < text.size() && !line_end(text[pos])) ++pos;
    return pos;
}

// The end of the line at `pos` together with its line end (one CR LF, LF or CR).
std::size_t after_line(const std::string& text, std::size_t pos) {
    std::size_t e = end_of_line(text, pos);
    // A ^Z is not stepped over, so erasing a line up to this offset keeps the end mark.
    if (e < text.size() && text[e] == '\r') ++e;
    if (e < text.size() && text[e] == '\n') ++e;
    return e;
}

// Where the value of the statement at `line` starts: after its first "=" (the line's end when
// it has none).
std::size_t value_start(const std::string& text, std::size_t line) {
    const std::size_t end = end_of_line(text, line);
    for (std::size_t i = line; i < end; ++i)
        if (text[i] == '=') return i + 1;
    return end;
}

// The key as it is written into a new line: a blank after a leading SET or REM of the keyword.
std::string written_key(unsigned kind, const std::string& key) {
    // Turns "SETTMP=" into "SET TMP=". KIND_NAME stays out, because a plain name may itself begin
    // with these letters.
    const bool set_or_rem = kind == KIND_SET || kind == KIND_SET_LIST || kind == KIND_PATH ||
                            kind == KIND_DPATH || kind == KIND_BOOKSHELF || kind == KIND_HELP ||
                            (kind >= KIND_REM_DEVICE && kind <= KIND_REM_RUN);
    if (set_or_rem && key.size() > 3) return key.substr(0, 3) + " " + key.substr(3);
    return key;
}

// The first line start at or after `pos` (`pos` itself when it starts a line).
std::size_t line_start_at(const std::string& text, std::size_t pos) {
    pos = std::min(pos, text.size());
    // A position inside a line moves forward to the next line, so a search started there skips the
    // rest of the current one.
    if (pos == 0 || line_end(text[pos - 1])) return pos;
    return std::min(after_line(text, pos), eof_of(text));
}

// One element of a list value: [begin, end) without its separator.
struct Span {
    std::size_t begin, end;
};

// The loop runs to `to` itself to close the last element: "A;B;" gives "A", "B" and an empty one,
// and an empty range gives one empty element.
std::vector<Span> elements(const std::string& text, std::size_t from, std::size_t to, char sep) {
    std::vector<Span> out;
    std::size_t b = from;
    for (std::size_t i = from; i <= to; ++i)
        if (i == to || text[i] == sep) {
            out.push_back({b, i});
            b = i + 1;
        }
    return out;
}

}  // namespace

// Keys have the form NormalizeStatement produces, without a blank after SET or REM. The closing
// "=" keeps "SETPATH=" from matching a longer name such as "SETPATHX=".
std::string BuildStatementKey(unsigned kind, const std::string& name) {
    switch (kind) {
        case KIND_NAME:
            return name + "=";
        case KIND_SET:
        case KIND_SET_LIST:
            return "SET" + name + "=";
        case KIND_PATH:
            return "SETPATH=";
        case KIND_DPATH:
            return "SETDPATH=";
        case KIND_LIBPATH:
            return "LIBPATH=";
        case KIND_DEVICE:
            return "DEVICE=";
        case KIND_RUN:
            return "RUN=";
        case KIND_IFS:
            return "IFS=";
        case KIND_PROTSHELL:
            return "PROTSHELL=";
        case KIND_BOOKSHELF:
            return "SETBOOKSHELF=";
        case KIND_CALL:
            return "CALL=";
        case KIND_REM_DEVICE:
            return "REMDEVICE=";
        case KIND_REM_CALL:
            return "REMCALL=";
        case KIND_REM_IFS:
            return "REMIFS=";
        case KIND_REM_RUN:
            return "REMRUN=";
        case KIND_HELP:
            return "SETHELP=";
        default:
            return "=";
    }
}

std::string NormalizeStatement(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && !line_end(line[n])) ++n;
    std::string copy = upper(std::string(line.substr(0, n)));
    std::size_t lead = 0;
    while (lead < copy.size() && blank(copy[lead])) ++lead;
    copy.erase(0, lead);
    // Blanks are dropped only before the first "=", since those in the value can matter: "  set
    // Path = C:\A" becomes "SETPATH= C:\A". A line without "=" keeps its inner blanks.
    const std::size_t eq = copy.find('=');
    if (eq == std::string::npos) return copy;
    std::string out;
    for (std::size_t i = 0; i < eq; ++i)
        if (!blank(copy[i])) out += copy[i];
    out.append(copy, eq, std::string::npos);
    return out;
}

bool ContainsListElement(const std::string& list, const std::string& element) {
    std::string l = list;
    while (!l.empty() && (blank(l.back()) || line_end(l.back()))) l.pop_back();
    // An element that itself holds ";" is sought as a whole run with a separator or the list's
    // edge on both sides: "B;C" is found in "A;B;C" but not in "A;B;CD". Case must already agree.
    if (element.find(';') != std::string::npos) {
        for (std::size_t at = l.find(element); at != std::string::npos;
             at = l.find(element, at + 1)) {
            const std::size_t after = at + element.size();
            if ((at == 0 || l[at - 1] == ';') && (after == l.size() || l[after] == ';'))
                return true;
        }
        return false;
    }
    std::size_t b = 0;
    for (std::size_t i = 0; i <= l.size(); ++i)
        if (i == l.size() || l[i] == ';') {
            if (l.compare(b, i - b, element) == 0 && i - b == element.size()) return true;
            b = i + 1;
        }
    return false;
}

std::size_t NextStatementLine(const std::string& text, std::size_t pos) {
    const std::size_t eof = eof_of(text);
    if (pos >= eof) return kNone;
    // Steps over the whole run of line ends, so empty lines are never returned as statements.
    std::size_t p = end_of_line(text, pos);
    while (p < eof && (text[p] == '\r' || text[p] == '\n')) ++p;
    return p < eof ? p : kNone;
}

// Returns the offset of the first matching line at or after `from`, or kNone. The key must stand
// at the line's start, so a search for DEVICE passes over "REM DEVICE=". `value` is written only
// on a match, with its original case and blanks.
std::size_t FindStatement(const std::string& text, std::size_t from, unsigned kind,
                          const std::string& match, std::string* value) {
    const bool by_name = kind == KIND_NAME || kind == KIND_SET || kind == KIND_SET_LIST;
    const std::string key = BuildStatementKey(kind, by_name ? upper(match) : "");
    const std::string want = upper(match);
    const std::size_t eof = eof_of(text);
    std::size_t line = line_start_at(text, from);
    // Skip empty lines at the start.
    while (line < eof && (text[line] == '\r' || text[line] == '\n')) ++line;
    for (; line != kNone && line < eof; line = NextStatementLine(text, line)) {
        const std::size_t end = end_of_line(text, line);
        const std::string norm =
            NormalizeStatement(std::string_view(text).substr(line, end - line));
        if (norm.compare(0, key.size(), key) != 0) continue;
        // The text may stand anywhere in the normalized line, so part of a path is enough. An
        // empty `match` accepts the first line of the kind.
        if (value_matched(kind) && !want.empty() && norm.find(want) == std::string::npos) continue;
        if (value) {
            const std::size_t v = value_start(text, line);
            *value = text.substr(v, end - v);
        }
        // A statement that may appear once: the first one is the one the installers change.
        return line;
    }
    return kNone;
}

std::size_t AddConfigValue(std::string& text, std::size_t from, unsigned kind,
                           const std::string& match, const std::string& value,
                           std::size_t position) {
    from = std::min(from, eof_of(text));
    std::string old;
    std::size_t line = kNone;
    // Without a text to recognise an existing line by, a repeatable statement gets a new line each
    // time instead of overwriting an unrelated one.
    const bool always_new =
        (kind == KIND_DEVICE || kind == KIND_RUN || kind == KIND_IFS || kind == KIND_CALL) &&
        match.empty();
    if (!always_new) line = FindStatement(text, from, kind, match, &old);
    old = upper(old);
    if (line == kNone) {
        const std::size_t eof = eof_of(text, from);
        std::size_t at = eof;
        // A new list statement goes to the end whatever `position` says; for lists the position
        // then only places the value within the line.
        if (position == kAtEnd || list_kind(kind)) {
            at = eof;
        } else if (position == kAtStart) {
            at = line_start_at(text, from);
        } else if (position == kBeforeKind) {
            const std::size_t first = FindStatement(text, from, kind, "", nullptr);
            at = first != kNone ? first : eof;
        } else if (position == kAfterKind) {
            std::size_t last = kNone;
            // Each search resumes on the following line, because one started at `p` would find `p`
            // again and the loop would not end.
            for (std::size_t p = FindStatement(text, from, kind, "", nullptr); p != kNone;) {
                last = p;
                const std::size_t next = NextStatementLine(text, p);
                p = next == kNone ? kNone : FindStatement(text, next, kind, "", nullptr);
            }
            at = last != kNone ? std::min(after_line(text, last), eof) : eof;
        } else {
            at = line_start_at(text, std::min(position, eof));
        }
        const bool by_name = kind == KIND_NAME || kind == KIND_SET || kind == KIND_SET_LIST;
        // A ^Z inside the file can end a line that has no line end: the new statement starts a
        // line of its own instead of being glued to that one.
        if (at > 0 && text[at - 1] != '\r' && text[at - 1] != '\n') {
            text.insert(at, "\r\n");
            at += 2;
        }
        // The line goes in with an empty value, which the code below fills just as it does for a
        // line that was found.
        text.insert(at, written_key(kind, BuildStatementKey(kind, by_name ? match : "")) + "\r\n");
        line = at;
        old.clear();
    }
    const std::size_t vstart = value_start(text, line);
    const std::size_t vend = end_of_line(text, line);
    if (!list_kind(kind)) {
        text.replace(vstart, vend - vstart, value);
        return line;
    }
    // A value already in the list, compared without regard to case, leaves the text unchanged.
    if (!old.empty() && ContainsListElement(old, upper(value))) return line;
    std::string insert = value + separator(kind);
    std::size_t point = vstart;
    if (position == kAtStart) {
        point = vstart;
    } else if (position == kAtEnd || position >= kAfterKind) {
        // The value goes in before trailing blanks, with a separator in front if the list lacks
        // one: adding "C:\B" turns both "C:\A" and "C:\A;" into "C:\A;C:\B;".
        std::size_t last = vend;
        while (last > vstart && blank(text[last - 1])) --last;
        point = last;
        if (semicolon_list(kind) && (last == vstart || text[last - 1] != ';'))
            insert = ";" + insert;
        else if (!semicolon_list(kind) && last > vstart)
            insert = " " + insert;
    } else {
        // An offset outside the value is pulled to its nearest edge, so the key and the line end
        // stay whole.
        point = std::clamp(position, vstart, vend);
    }
    text.insert(point, insert);
    return line;
}

std::size_t RemoveConfigValue(std::string& text, unsigned kind, const std::string& name,
                              const std::string& value) {
    // REM RUN lines are found first by `name`, the other repeatable kinds by `value`, and lists by
    // the name of their statement.
    const bool by_value = value_matched(kind) && kind != KIND_REM_RUN;
    std::size_t line = FindStatement(text, 0, kind, by_value ? value : name, nullptr);
    if (line == kNone) return kNone;
    if (list_kind(kind)) {
        const std::size_t vstart = value_start(text, line);
        const std::size_t vend = end_of_line(text, line);
        const char sep = separator(kind);
        const auto el = elements(text, vstart, vend, sep);
        // A value of several elements is compared as a run of neighbours. Removing "C:\Q" from
        // "C:\A;C:\Q;C:\B" leaves "C:\A;C:\B". Only the match nearest the end goes, and the
        // statement stays even when its list becomes empty.
        const auto parts = elements(value, 0, value.size(), sep);
        const std::string want = upper(value);
        bool removed = false;
        // From the last element back, so that the offsets of earlier ones stay.
        for (std::size_t i = el.size(); i-- > 0;) {
            if (i + parts.size() > el.size()) continue;
            std::size_t end = el[i + parts.size() - 1].end;
            const bool last = i + parts.size() == el.size();
            std::size_t cmp_end = end;
            if (last)
                while (cmp_end > el[i].begin && blank(text[cmp_end - 1])) --cmp_end;
            if (upper(text.substr(el[i].begin, cmp_end - el[i].begin)) != want) continue;
            // An element goes with the separator after it; the last with the rest of the line.
            text.erase(el[i].begin, last ? vend - el[i].begin : end + 1 - el[i].begin);
            removed = true;
            break;
        }
        return removed ? line : kNone;
    }
    const std::size_t first = line;
    text.erase(line, after_line(text, line) - line);
    // The next line has moved up to `line`, so the search continues at the same offset. An empty
    // `value` matches here, which would erase all further lines of the kind.
    if (value_matched(kind)) {
        // Every further one (REM RUN, found first by its name, from now on by the value).
        for (std::size_t p = FindStatement(text, line, kind, value, nullptr); p != kNone;
             p = FindStatement(text, p, kind, value, nullptr))
            text.erase(p, after_line(text, p) - p);
    }
    return first;
}

void AddBootTimeStatements(std::string& text, const std::string& drive) {
    const std::string dir = drive.substr(0, 1) + ":\\HRX\\INSTALL\\";
    std::string sys, exe, lst;
    QuoteIfNeeded(dir + "VEKTRQLK.SYS", sys);
    QuoteIfNeeded(dir + "VEKTRQLK.EXE", exe);
    QuoteIfNeeded(dir + "VEKTRQLK.LST", lst);
    const std::string a = sys + " " + lst, b = exe + " " + lst;
    // The full value is also the match text, so a line left by an earlier run is rewritten, not
    // doubled. A new one goes ahead of the first DEVICE line.
    const std::size_t device = AddConfigValue(text, 0, KIND_DEVICE, a, a, kBeforeKind);
    const std::size_t next = std::min(after_line(text, device), eof_of(text));
    // Searching from the line after the DEVICE statement puts a new RUN line directly below it.
    AddConfigValue(text, next, KIND_RUN, b, b, kAtStart);
}

hrx::APIRET LoadConfigImage(const std::string& path, ConfigImage& image) {
    image = ConfigImage{};
    image.path = path;
    hrx::HFILE h = hrx::INVALID_HFILE;
    if (hrx::APIRET rc =
            hrx::file_open(path, hrx::Access::read_write, hrx::OpenAction::open_existing, h,
                           hrx::Share::deny_read_write))
        return rc;
    std::string text;
    char buf[4096];
    for (;;) {
        std::size_t got = 0;
        if (hrx::APIRET rc = hrx::file_read(h, buf, sizeof buf, got)) {
            hrx::file_close(h);
            return rc;
        }
        if (got == 0) break;
        text.append(buf, got);
    }
    if (text.empty()) {
        hrx::file_close(h);
        return hrx::ERROR_READ_FAULT;
    }
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.back());
        // Trailing line ends, blanks, control bytes up to 13 and ^Z are cut and one ending is put
        // back: "RUN=X", two line ends and ^Z become "RUN=X", one line end and ^Z. Edits can thus
        // count on an end mark.
        if (c <= 13 || c == 26 || c == 32)
            text.pop_back();
        else
            break;
    }
    text += "\r\n\x1A";
    image.text = std::move(text);
    // The handle stays open so that the deny_read_write share mode holds while the text is edited.
    image.handle = h;
    return hrx::NO_ERROR;
}

void CloseConfigImage(ConfigImage& image) {
    if (image.handle != hrx::INVALID_HFILE) hrx::file_close(image.handle);
    image.handle = hrx::INVALID_HFILE;
}

hrx::APIRET WriteConfigImage(ConfigImage& image) {
    hrx::enter_must_complete();
    // The lock of the load would make the file look in use to the replacement.
    CloseConfigImage(image);
    const hrx::APIRET rc = hrx::replace_file(image.path, image.text);
    hrx::exit_must_complete();
    // The text is dropped even when the replacement failed, so another attempt has to load the
    // file again.
    image.text.clear();
    return rc;
}

Irc UpdateConfigSys() {
    RunState& r = run();
    const std::string d = r.startup_drive.substr(0, 1) + ":";
    const std::string path = d + "\\CONFIG.SYS";
    auto failed = [&](hrx::APIRET rc) {
        DispatchText("\r\n", TO_STDOUT | TO_BOOT_LOG | TO_L1_LOG);
        ShowMessage(32, {path});
        ShowHostError(rc);
        return MapReturnCode(rc);
    };
    hrx::APIRET backup_error = 0;
    // A failed backup does not stop the update. Its code is returned only when loading or writing
    // fails too, and then takes precedence over that error.
    const Irc backup =
        CopyMatchingFiles(d + "\\", d + "\\CONFIG.QVD", "CONFIG.SYS", backup_error, false);
    // Install and uninstall use this same text, so the removal finds exactly what the installation
    // added.
    std::string value = r.target_full;
    StripTrailingBackslash(value);
    QuoteIfNeeded(value, value);
    ConfigImage image;
    if (hrx::APIRET rc = LoadConfigImage(path, image)) {
        const Irc code = failed(rc);
        return backup ? backup : code;
    }
    std::vector<unsigned> kinds{KIND_PATH, KIND_DPATH, KIND_LIBPATH};
    if (!r.agent_rules) {
        kinds.push_back(KIND_HELP);
        kinds.push_back(KIND_BOOKSHELF);
    }
    if (r.mode == 'I') {
        for (unsigned k : kinds) AddConfigValue(image.text, 0, k, "", value, kAtEnd);
        if (r.boot_actions_pending && !r.agent_rules) {
            AddBootTimeStatements(image.text, d);
            // Nothing has been written yet, so closing the image here leaves CONFIG.SYS as it was.
            if (Irc code = CopyComponentFiles()) {
                CloseConfigImage(image);
                return code;
            }
        }
    } else {
        // The result is ignored: a value that is already gone from a statement is no error.
        for (unsigned k : kinds) RemoveConfigValue(image.text, k, "", value);
        if (r.boot_actions_pending && !r.agent_rules) AddBootTimeStatements(image.text, d);
    }
    if (hrx::APIRET rc = WriteConfigImage(image)) {
        const Irc code = failed(rc);
        return backup ? backup : code;
    }
    return IRC_OK;
}

}  // namespace inst
