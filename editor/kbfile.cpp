/*
 * Moves the knowledge base between its relations in memory and a text file of one fact per line. A
 * load parses line by line and goes on past bad ones; a save hands the whole base to the store's
 * writer. The unsaved mark ties the operations together: a successful load or save retracts it,
 * and the close refuses while it stands.
 */
#include "editor/kbfile.h"

#include "factstore/text.h"

namespace qe {

namespace {

std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return out;
}

}  // namespace

Consulted consult_(Context& c, const std::string& file) {
    std::string text;
    const std::uint32_t rc = c.files.read(file, text);
    if (rc == qf::FILE_NOT_FOUND || rc == qf::PATH_NOT_FOUND) {
        c.reply.error("0001", {upper(file)});
        return Consulted::missing;
    }
    if (rc != qf::FILE_OK) {
        c.reply.error(ids::kFileUnreadable, {upper(file)});
        return Consulted::unreadable;
    }
    // One pass gives what a whole-file load followed by the line-by-line re-read gives: every
    // good line in file order, the first bad one reported.
    qf::Section& kb = c.db.kb();
    // Cleared only once the text is in hand, so both error returns above leave the old facts in
    // place.
    kb.clear();
    qf::LineReader lines(std::move(text));
    while (!lines.at_end()) {
        const std::string line = lines.next();
        std::size_t rel = 0, errpos = 0;
        qf::Fact f;
        if (qf::read_fact(kb, line, rel, f, errpos)) {
            kb.at(rel).add_end(std::move(f));
            continue;
        }
        // The end-of-file mark of older editors is no fact and no fault.
        if (line == "\x1a") continue;
        // Reached for each bad line, but the reply lets only the first report of a request
        // through.
        c.reply.error("0002", {line, upper(file)});
    }
    return Consulted::loaded;
}

bool load(Context& c) {
    const std::string file = std::string(kKbBase) + "." + kKbDatabase;
    if (consult_(c, file) == Consulted::loaded) c.db.retract_kb_unsaved();
    c.db.record_lists();
    return true;
}

bool sv(Context& c, std::string_view base, std::string_view ext) {
    const std::string db = lower(ext);
    const std::string file = std::string(base) + "." + db;
    // The extension is tested first, so a base name with "cfg" gives error "0003" without a write
    // being tried.
    if (db != kKbDatabase || qf::save(file, c.db.kb(), c.files) != qf::FILE_OK)
        return c.reply.error("0003", {file});
    return true;
}

bool save_kb(Context& c) {
    if (!sv(c, kKbBase, kKbDatabase)) return false;
    c.db.retract_kb_unsaved();
    return true;
}

bool close_vorn(Context& c) {
    if (c.db.kb_unsaved()) return c.reply.warn("0055", {"Knowledge Base"});
    if (!c.reply.send(c.reply.code() + "$0")) return false;
    c.link.pause(500);
    c.end = true;
    return true;
}

}  // namespace qe
