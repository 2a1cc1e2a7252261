// The fix commands.
#include "editor/commands.h"
#include "editor/ordering.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/tools.h"
#include "editor/wire.h"

namespace qe {

namespace {

// The second term of a fix is its text, cut where the variables stand, so n segments hold n - 1
// variables: ["Call","now"] is two segments and one variable.
std::size_t segments_of(const qf::Fact& f) { return f[1].args.size(); }

}  // namespace

// Tries the numbers 10, 20 and so on up to 1000 and returns the first identifier not yet in the
// first term of `items`, so a gap left by a delete is used again. With KPF0010 and KPF0020 stored,
// type "1" gives KPF0030; with the 100 numbers taken the result is empty.
std::optional<std::string> new_item_id(const qf::Relation& items, std::string_view type,
                                       const char* const (&prefixes)[3]) {
    // Keeps the index below within the three prefixes: '1' gives 0 and '3' gives 2.
    if (type.size() != 1 || type[0] < '1' || type[0] > '3') return std::nullopt;
    const std::string prefix = prefixes[type[0] - '1'];
    for (int n = 10; n <= 1000; n += 10) {
        std::string id = prefix + pad(std::to_string(n));
        if (!items.find_str(0, id)) return id;
    }
    return std::nullopt;
}

bool kb_fix(Db& db, std::string_view id) {
    return !facts_naming_id(db.cause_to_fix(), 2, id).empty();
}

// Deletes without asking whether the fix is in use, so a caller that must spare a used one asks
// kb_fix first. The cause-fix records naming the fix go with it.
void del_fix(Db& db, std::string_view id) {
    const std::string key(id);
    db.remove_fixes(key);
    remove_facts(db.cause_to_fix(), facts_naming_id(db.cause_to_fix(), 2, key));
    purge_fix(db, key);
}

bool cmd_read_fix_list(Context& c, std::string_view rest, Data& data) {
    const auto req = page_request(rest);
    if (!req) return false;
    std::string from, text;
    if (!parse_pref_fix(c, req->start, from, text)) return false;
    const std::vector<std::string>* list = c.db.fix_id_list(req->group);
    const auto page =
        list ? page_of(*list, from.empty() ? nullptr : &from, req->count) : std::nullopt;
    if (!page) return c.reply.error("0027", {from});
    std::vector<std::string> rows;
    bool whole = true;
    for (const std::string& id : *page) {
        const auto segs = fix_strs_chk(c, id);  // "0006": the row is left out
        if (!segs) {
            whole = false;
            continue;
        }
        if (const auto shown = build_text_string(*segs)) rows.push_back(id + "\t" + *shown);
    }
    // The loop runs to its end before this failure, and one bad fix withholds the whole page.
    if (!whole) return false;
    data.push_back(encode_sts(rows));
    return true;
}

bool cmd_read_fix_text(Context& c, std::string_view rest, Data& data) {
    const qf::Fact* f = c.db.fix_strs().find_str(0, rest);
    if (!f) return false;
    const auto shown = build_text_string((*f)[1].as_strings());
    if (!shown) return false;
    data.push_back(*shown);
    return true;
}

bool cmd_read_num_fix_vars(Context& c, std::string_view rest, Data& data) {
    const qf::Fact* f = c.db.fix_strs().find_str(0, rest);
    if (!f) return false;
    const std::size_t n = segments_of(*f);
    // The test keeps an empty list from wrapping the unsigned 0 - 1 into a huge count.
    data.push_back(std::to_string(n > 0 ? n - 1 : 0));
    return true;
}

bool cmd_read_new_fix_id(Context& c, std::string_view rest, Data& data) {
    static const char* const kPrefixes[3] = {"KPF", "RTF", "WZF"};
    const auto id = new_item_id(c.db.fix_strs(), rest, kPrefixes);
    if (!id) return false;
    data.push_back(*id);
    return true;
}

bool cmd_write_add_fix(Context& c, std::string_view rest, Data&) {
    std::string id;
    std::vector<std::string> segs;
    if (!parse_fix(c, rest, id, segs)) return false;
    // A fix that cause-fix records fill keeps its number of variables.
    const qf::Fact* stored = c.db.fix_strs().find_str(0, id);
    // Two segments stored against one in the new text, as when "Restart %1 " is to become "No
    // variables now", means refusal.
    if (stored && segments_of(*stored) != segs.size() && kb_fix(c.db, id))
        return c.reply.error("0038", {id});
    // Comes after the checks, so a refused text leaves the stored fix as it was.
    c.db.remove_fixes(id);
    insert_fix(c.db, id, segs);
    return true;
}

bool cmd_write_try_del_fix(Context& c, std::string_view rest, Data&) {
    if (kb_fix(c.db, rest)) return c.reply.warn("0018", {std::string(rest)});
    del_fix(c.db, rest);
    return true;
}

bool cmd_write_del_fix(Context& c, std::string_view rest, Data&) {
    del_fix(c.db, rest);
    return true;
}

}  // namespace qe
