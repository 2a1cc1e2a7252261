// The panel-file format: a text file of panels, message boxes and icons.
//
//   # comment
//   panel 1001 title="Results" w=80 h=24
//     container 250 x=0 y=0 w=78 h=21 columns="Cluster:12,Type:20,Time:8:time,Date:10:date,Cause:0"
//     button 293 x=0 y=21 text="Details"
//     menu 252 text="Sort by name"
//     notebook 300 y=0 h=18
//     page 258 tab="Causes"          (controls up to "endpage" belong to the page)
//       list 382 y=0 h=6
//     endpage
//   end
//   box 1005 title="Close" text="Close the window?" buttons="1:Yes,2:No" default=1
//   icon 1002 text="[C]"
//
// Control kinds: static, entry, mle, button, list, choice, radio, check, container, notebook.
// Keys: text, x, y, w, h, columns (title:width[:date|time|icon]), choices (a|b|c), group,
// numeric, required, closes, multiple, disabled, limit. Values are bare words or "quoted"
// (a backslash escapes the next character).
#include <cstdlib>
#include <sstream>

#include "model.h"

namespace pnx::detail {
namespace {

// One input line after splitting: bare words keep their order, while key=value pairs are sorted by
// key, so a repeated key keeps only its last value and later loops see keys alphabetically, not in
// file order.
struct Line {
    std::vector<std::string> words;
    std::map<std::string, std::string> keys;
};

// Cuts a line into tokens in one left-to-right pass. For `button 293 x=0 text="Details"` it yields
// the words button and 293 and the keys x and text. A blank or comment line succeeds with both
// parts empty. On failure err is set and out may be partly filled.
bool split_line(const std::string& s, Line& out, std::string& err) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        // The comment sign is only tested where a token would start, so a # inside a word or a
        // quoted value is kept as text.
        if (i >= s.size() || s[i] == '#') break;
        std::string key, val;
        bool has_eq = false;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '=')
            key += s[i++];
        if (i < s.size() && s[i] == '=') {
            has_eq = true;
            ++i;
            if (i < s.size() && s[i] == '"') {
                ++i;
                bool closed = false;
                while (i < s.size()) {
                    // An escape takes the next character literally, which is how a quote or
                    // backslash gets into a value. A backslash at the very end of the line has
                    // nothing to escape and falls through as an ordinary character.
                    if (s[i] == '\\' && i + 1 < s.size()) {
                        val += s[i + 1];
                        i += 2;
                        continue;
                    }
                    if (s[i] == '"') {
                        closed = true;
                        ++i;
                        break;
                    }
                    val += s[i++];
                }
                if (!closed) {
                    err = "unclosed quote";
                    return false;
                }
            } else {
                while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') val += s[i++];
            }
        }
        // The flag, not an empty val, separates the two cases, so `text=""` still counts as a key
        // that was given.
        if (has_eq)
            out.keys[key] = val;
        else
            out.words.push_back(key);
    }
    return true;
}

// Succeeds only if the whole string is a decimal number: for "12x" end stops at the x and the
// result is false. v is overwritten even then, so callers must test the result before using it.
// Range checks are left to the callers.
bool to_int(const std::string& s, long& v) {
    // Without this test an empty string would pass as 0, because strtol would leave end at the
    // terminating null.
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 10);
    return end && *end == 0;
}

bool kind_of(const std::string& w, ControlKind& k) {
    static const std::map<std::string, ControlKind> kinds = {
        {"static", ControlKind::Static},       {"entry", ControlKind::Entry},
        {"mle", ControlKind::MultiLine},       {"button", ControlKind::Button},
        {"list", ControlKind::List},           {"choice", ControlKind::Choice},
        {"radio", ControlKind::Radio},         {"check", ControlKind::Check},
        {"container", ControlKind::Container}, {"notebook", ControlKind::Notebook}};
    auto it = kinds.find(w);
    if (it == kinds.end()) return false;
    k = it->second;
    return true;
}

// Always returns at least one element, since the last piece is pushed even when empty: "" gives
// one empty string and "a,,b" gives three pieces. Callers rely on this when they read element 0
// unchecked.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else
            cur += c;
    }
    out.push_back(cur);
    return out;
}

// Turns a split line into one control. It stops at the first bad key and returns false with err
// set, leaving c half filled, so the caller must drop c on failure. Uniqueness of the number is
// checked by the caller, which knows the list it goes into.
bool fill_control(const Line& ln, ControlDef& c, std::string& err) {
    long v = 0;
    if (ln.words.size() != 2 || !kind_of(ln.words[0], c.kind) || !to_int(ln.words[1], v) ||
        v <= 0 || v > 0xFFFF) {
        err = "control needs a kind and a number 1..65535";
        return false;
    }
    c.id = static_cast<std::uint16_t>(v);
    // Default heights are set before the keys are read, so an h= on the line replaces them.
    c.h = (c.kind == ControlKind::List || c.kind == ControlKind::Container ||
           c.kind == ControlKind::MultiLine)
              ? 4
              : 1;
    for (const auto& [k, val] : ln.keys) {
        long n = 0;
        if (k == "text")
            c.text = val;
        else if (k == "x" || k == "y" || k == "w" || k == "h" || k == "group" || k == "limit") {
            // One range, 0 to 10000, serves all six numeric keys; the conditional chain below then
            // selects the field to assign, and must name every key accepted here, because limit is
            // its catch-all.
            if (!to_int(val, n) || n < 0 || n > 10000) {
                err = "bad number for " + k;
                return false;
            }
            (k == "x"       ? c.x
             : k == "y"     ? c.y
             : k == "w"     ? c.w
             : k == "h"     ? c.h
             : k == "group" ? c.group
                            : c.limit) = static_cast<int>(n);
        } else if (k == "numeric")
            c.numeric = val == "1";
        else if (k == "required")
            c.required = val == "1";
        else if (k == "closes")
            c.closes = val == "1";
        else if (k == "multiple")
            c.multiple = val == "1";
        else if (k == "disabled")
            c.disabled = val == "1";
        else if (k == "choices")
            c.choices = split(val, '|');
        else if (k == "columns") {
            // Quotes and backslashes are already gone here, so a title cannot contain a comma or
            // colon. With "Cluster:12,Time:8:time" the first part gives title Cluster and width 12
            // with the default kind, the second gives Time, 8 and the time kind.
            for (const auto& part : split(val, ',')) {
                auto f = split(part, ':');
                ColumnDef col;
                col.title = f[0];
                // The width may be left out, but if present it must be 0 to 999. The test also
                // stores the number in n for the assignment below.
                if (f.size() > 1 && !(to_int(f[1], n) && n >= 0 && n < 1000)) {
                    err = "bad column width";
                    return false;
                }
                if (f.size() > 1) col.width = static_cast<int>(n);
                if (f.size() > 2) {
                    if (f[2] == "date")
                        col.kind = ColKind::Date;
                    else if (f[2] == "time")
                        col.kind = ColKind::Time;
                    else if (f[2] == "icon")
                        col.kind = ColKind::Icon;
                    else if (f[2] != "text") {
                        err = "bad column kind " + f[2];
                        return false;
                    }
                }
                c.columns.push_back(col);
            }
        } else {
            err = "unknown key " + k;
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads the text line by line, with panel and page as the only state carried between lines.
// Results go straight into out, so after a failure it still holds what was read before the bad
// line. out is not cleared first: numbers already in it count as used.
bool parse_panel_file(const std::string& text, PanelFile& out, std::string& error) {
    std::istringstream in(text);
    std::string raw;
    int lineno = 0;
    // The open panel and page, or null. They point into out, so both depend on nothing being added
    // to their containers while they are set; the checks for a missing "end" and "endpage" ensure
    // that. A page is only ever open inside an open panel.
    PanelDef* panel = nullptr;
    PageDef* page = nullptr;
    // Captures lineno by reference, so the message carries the current line, and returns false so
    // that callers can report and leave in one statement.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineno) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineno;
        Line ln;
        std::string err;
        if (!split_line(raw, ln, err)) return fail(err);
        if (ln.words.empty()) {
            if (!ln.keys.empty()) return fail("a line must begin with a word");
            continue;
        }
        const std::string& w = ln.words[0];
        long num = 0;
        if (w == "panel" || w == "box" || w == "icon") {
            if (panel) return fail("\"end\" missing before " + w);
            if (ln.words.size() != 2 || !to_int(ln.words[1], num) || num <= 0 || num > 0xFFFF)
                return fail(w + " needs a number 1..65535");
            auto n = static_cast<std::uint32_t>(num);
            // Panels and boxes share one set of numbers: box 1001 is refused after panel 1001,
            // while icon 1001 is still accepted.
            if (w == "icon" ? out.icons.count(n) > 0 : (out.panels.count(n) || out.boxes.count(n)))
                return fail("number used twice");  // icons are numbered apart from panels
            if (w == "panel") {
                panel = &out.panels[n];
                panel->number = n;
                for (const auto& [k, v] : ln.keys) {
                    long x = 0;
                    if (k == "title")
                        panel->title = v;
                    else if ((k == "w" || k == "h") && to_int(v, x) && x > 2 && x < 1000)
                        (k == "w" ? panel->w : panel->h) = int(x);
                    else
                        return fail("bad panel key " + k);
                }
            } else if (w == "box") {
                BoxDef& b = out.boxes[n];
                b.number = n;
                for (const auto& [k, v] : ln.keys) {
                    long x = 0;
                    if (k == "title")
                        b.title = v;
                    else if (k == "text")
                        b.text = v;
                    else if (k == "default" && to_int(v, x))
                        b.deflt = static_cast<std::uint16_t>(x);
                    else if (k == "buttons") {
                        for (const auto& part : split(v, ',')) {
                            auto f = split(part, ':');
                            if (f.size() != 2 || !to_int(f[0], x) || x < 0 || x > 0xFFFF)
                                return fail("bad button " + part);
                            b.buttons.emplace_back(static_cast<std::uint16_t>(x), f[1]);
                        }
                    } else
                        return fail("bad box key " + k);
                }
                // A box always ends up with at least one button, which also makes the front()
                // below valid.
                if (b.buttons.empty()) b.buttons.emplace_back(1, "OK");
                // Without default= the first button is taken, so "1:Yes,2:No" gives 1. This must
                // follow the loop, when all buttons are known.
                if (!ln.keys.count("default")) b.deflt = b.buttons.front().first;
            } else {
                if (!ln.keys.count("text") || ln.keys.size() != 1)
                    return fail("icon needs text= only");
                out.icons[n] = ln.keys.at("text");
            }
            continue;
        }
        if (!panel) return fail("\"" + w + "\" outside a panel");
        if (w == "end") {
            // Refusing to close a panel with a page open keeps page from pointing into the
            // previous panel when the next one starts.
            if (page) return fail("\"endpage\" missing");
            panel = nullptr;
        } else if (w == "endpage") {
            if (!page) return fail("\"endpage\" without \"page\"");
            page = nullptr;
        } else if (w == "page") {
            if (page) return fail("\"endpage\" missing");
            if (ln.words.size() != 2 || !to_int(ln.words[1], num) || num <= 0 || num > 0xFFFF)
                return fail("page needs a number");
            bool has_nb = false;
            // Only controls already read are searched, so the notebook line must come before the
            // first page line in the same panel.
            for (const auto& c : panel->controls) has_nb |= c.kind == ControlKind::Notebook;
            if (!has_nb) return fail("page before its notebook");
            panel->pages.push_back(PageDef{static_cast<std::uint32_t>(num),
                                           ln.keys.count("tab") ? ln.keys.at("tab") : "",
                                           {}});
            page = &panel->pages.back();
        } else if (w == "menu") {
            if (ln.words.size() != 2 || !to_int(ln.words[1], num) || num <= 0 || num > 0xFFFF)
                return fail("menu needs a choice code");
            panel->menu.push_back(MenuDef{static_cast<std::uint16_t>(num),
                                          ln.keys.count("text") ? ln.keys.at("text") : ""});
        } else {
            // Any word not handled above is taken as a control kind, so a misspelt keyword inside
            // a panel is reported as a bad control.
            ControlDef c;
            if (!fill_control(ln, c, err)) return fail(err);
            // Numbers must be unique within one list only: a control on a page may repeat a number
            // used on another page or directly on the panel.
            auto& list = page ? page->controls : panel->controls;
            for (const auto& o : list)
                if (o.id == c.id) return fail("control number used twice");
            list.push_back(c);
        }
    }
    // An open page implies an open panel, so this one test catches both. The error names the last
    // line read.
    if (panel) return fail("\"end\" missing at the end of the file");
    return true;
}

}  // namespace pnx::detail
