/*
 * Reads the two texts behind a move-at-boot step and performs its actions. parse_startup_settings
 * turns the startup text into key and value statements, registered_boot_list finds in them the
 * path of the action list, parse_boot_list turns that list's text into actions, and carry_out
 * performs one action through the host layer. The functions share no state, so the caller reads
 * the files and passes each result on. Both parsers walk their text with each_line, and words are
 * split by one quoting rule.
 */
#include "hrxinst/nextstart.h"

#include <cctype>

#include "hrx/file.h"

namespace hrxinst {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The lines of `text` up to a ^Z: ended by LF, a CR before it dropped; empty lines are skipped
// but counted.
template <class Each>
void each_line(std::string_view text, Each each) {
    const std::size_t eof = text.find('\x1A');
    if (eof != std::string_view::npos) text = text.substr(0, eof);
    std::size_t pos = 0, number = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        ++number;
        if (!line.empty()) each(line, number);
    }
}

std::string file_name_of(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/:");
    return upper(cut == std::string::npos ? path : path.substr(cut + 1));
}

}  // namespace

// Blanks anywhere in the key are dropped, so "set  path = X" gives SETPATH with the value " X":
// the value keeps its blanks. Lines without "=" or with an empty key are left out; order and
// repeated keys stay.
std::vector<StartupStatement> parse_startup_settings(std::string_view text) {
    std::vector<StartupStatement> out;
    each_line(text, [&](std::string_view line, std::size_t) {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string key;
        for (char c : line.substr(0, eq))
            if (!blank(c)) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key.empty()) return;
        out.push_back({key, std::string(line.substr(eq + 1))});
    });
    return out;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        // A quote only switches the mode and is not copied, so a"b c"d is the one word ab cd, ""
        // is an empty word, and an unclosed quote runs to the end.
        for (; i < text.size() && (quoted || !blank(text[i])); ++i) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                word += text[i];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Needs a DEVICE and a RUN statement that name the same list, in either order and any letter case.
// Gives the DEVICE spelling of it, or an empty string when no pair matches.
std::string registered_boot_list(const std::vector<StartupStatement>& statements) {
    std::vector<std::string> device_lists;
    for (const auto& s : statements) {
        if (s.key != "DEVICE") continue;
        const auto w = split_words(s.value);
        if (w.size() >= 2 && file_name_of(w[0]) == "VEKTRQLK.SYS") device_lists.push_back(w[1]);
    }
    for (const auto& s : statements) {
        if (s.key != "RUN") continue;
        const auto w = split_words(s.value);
        if (w.size() < 2 || file_name_of(w[0]) != "VEKTRQLK.EXE") continue;
        for (const auto& l : device_lists)
            if (upper(l) == upper(w[1])) return l;
    }
    return "";
}

std::vector<BootAction> parse_boot_list(std::string_view text,
                                        std::vector<std::size_t>& bad_lines) {
    std::vector<BootAction> out;
    bad_lines.clear();
    each_line(text, [&](std::string_view line, std::size_t number) {
        auto words = split_words(line);
        if (words.empty()) return;
        BootAction a;
        a.verb = upper(words[0]);
        a.paths.assign(words.begin() + 1, words.end());
        a.line = number;
        // 0 stands for an unknown verb, which makes the line bad whatever follows it.
        const std::size_t want = a.verb == "MOVE"                        ? 2
                                 : (a.verb == "ERASE" || a.verb == "RD") ? 1
                                                                         : 0;
        bool sound = want != 0 && a.paths.size() == want;
        for (const auto& p : a.paths) sound = sound && !p.empty();
        if (sound)
            out.push_back(std::move(a));
        else
            bad_lines.push_back(number);
    });
    return out;
}

// Indexes the paths unchecked, relying on the counts that parse_boot_list enforced. For MOVE the
// second path is a directory: C:\P\LFDD\A.EXE and C:\P give C:\P\A.EXE.
APIRET carry_out(const BootAction& a) {
    if (a.verb == "ERASE") return hrx::file_delete(a.paths[0]);
    if (a.verb == "RD") return hrx::dir_remove(a.paths[0]);
    if (a.verb != "MOVE") return hrx::ERROR_INVALID_FUNCTION;
    const std::string& staged = a.paths[0];
    const std::size_t cut = staged.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? staged : staged.substr(cut + 1);
    std::string dest = a.paths[1];
    if (!dest.empty() && dest.back() != '\\' && dest.back() != '/') dest += '\\';
    dest += name;
    // Checked before the old file is deleted, so that a missing staged file does not cost the
    // existing one.
    if (!hrx::file_exists(staged)) return hrx::ERROR_FILE_NOT_FOUND;
    if (hrx::file_exists(dest))
        if (APIRET rc = hrx::file_delete(dest)) return rc;
    return hrx::file_move(staged, dest);
}

}  // namespace hrxinst
