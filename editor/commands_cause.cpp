// The cause commands.
#include <algorithm>
#include <unordered_set>

#include "editor/commands.h"
#include "editor/ordering.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/tools.h"
#include "editor/wire.h"

namespace qe {

namespace {

// The row of a cause: id, TAB, description, TAB, text; nothing without a cause or a text.
std::optional<std::string> cause_row(Db& db, const std::string& id) {
    // A cause fact holds the id at 0, the description at 1 and the list of text segments at 2; the
    // other functions here rely on the same positions.
    const qf::Fact* f = db.cause().find_str(0, id);
    if (!f) return std::nullopt;
    const auto shown = build_text_string((*f)[2].as_strings());
    if (!shown) return std::nullopt;
    return id + "\t" + (*f)[1].s + "\t" + *shown;
}

// Selector 0 lets every id pass; for another selector fix_pref decides by the id.
bool screen_cause(const std::string& id, int selector) {
    return selector == 0 || fix_pref(selector, id);
}

}  // namespace

// True when a record still names the cause. Implications are searched twice because the cause can
// stand on either side, at 1 or at 2. In cause_to_test the cause is the first argument, so its
// position is 0.
bool kb_cause(Db& db, std::string_view id) {
    return !facts_naming_id(db.msg_to_cause(), 2, id).empty() ||
           !facts_naming_id(db.implies(), 1, id).empty() ||
           !facts_naming_id(db.implies(), 2, id).empty() ||
           !facts_naming_id(db.cause_to_fix(), 1, id).empty() ||
           !facts_naming_id(db.cause_to_test(), 0, id).empty();
}

// Deletes the cause with the records that name it, whether or not there are any; asking first is
// the caller's part. The id is copied so that it outlives the facts removed below, even if the
// view pointed into one.
void del_cause(Db& db, std::string_view id_view) {
    const std::string id(id_view);
    const auto mc = facts_naming_id(db.msg_to_cause(), 2, id);
    // The conditions go first: their numbers are read through pointers to the records, which must
    // still be stored at this point.
    for (const qf::Fact* f : mc) remove_numbered(db.mc_cond(), (*f)[0].i);
    db.remove_causes(id);
    remove_facts(db.msg_to_cause(), mc);
    // Both sides are collected before anything is removed, so both pointer lists are taken from
    // the unchanged relation.
    auto im = facts_naming_id(db.implies(), 1, id);
    const auto second = facts_naming_id(db.implies(), 2, id);
    im.insert(im.end(), second.begin(), second.end());
    remove_facts(db.implies(), im);
    remove_facts(db.cause_to_test(), facts_naming_id(db.cause_to_test(), 0, id));
    remove_facts(db.cause_to_fix(), facts_naming_id(db.cause_to_fix(), 1, id));
    purge_cause(db, id);
}

// The request holds a selector, a count and the start id, which may be empty. The order of the
// page is that of the stored id list, which command "98" sets, not that of the cause facts.
bool cmd_read_cause_list(Context& c, std::string_view rest, Data& data) {
    std::string_view sel_f, count_f, start;
    peel_st(rest, sel_f, start);
    peel_st(start, count_f, start);
    const auto selector = number_field(sel_f);
    const auto count = number_field(count_f);
    if (!selector || !count) return false;
    const std::vector<std::string>& list = c.db.cause_id_list();
    // Unlike the other lists, a count of 0 gives an empty page.
    std::size_t from = 0;
    // An empty start means the head of the list; an id that is not in the list is an error and not
    // an empty page.
    if (!start.empty()) {
        const auto pos = i_th_element(list, std::string(start));
        if (!pos) return c.reply.error("0029", {std::string(start)});
        from = *pos;
    }
    const std::size_t left = list.size() - from;
    // A negative count means all that is left, and a larger one is cut to it. With 50 ids and from
    // at 45, left is 5, so counts of 20 and -1 both give 5, and a count of 3 gives 3.
    const std::size_t n = *count < 0 || std::size_t(*count) > left ? left : std::size_t(*count);
    std::vector<std::string> rows;
    // The count limits the ids looked at, not the rows sent: ids that the selector screens out, or
    // that have no row, shorten the page. A short page is thus no sign that the list has ended.
    for (std::size_t k = from; k < from + n; ++k)
        if (screen_cause(list[k], *selector))
            if (auto row = cause_row(c.db, list[k])) rows.push_back(std::move(*row));
    data.push_back(encode_sts(rows));
    return true;
}

namespace {

// The description and display text of a cause; error "0029" without a cause or a text.
bool cause_text(Context& c, std::string_view id, std::string& dsc, std::string& text) {
    const qf::Fact* f = c.db.cause().find_str(0, id);
    // A missing cause and a text that can't be built both leave this empty, so one test covers
    // both, and the fact is read below only when it exists.
    const auto shown = f ? build_text_string((*f)[2].as_strings()) : std::nullopt;
    if (!shown) return c.reply.error("0029", {std::string(id)});
    dsc = (*f)[1].s;
    text = *shown;
    return true;
}

}  // namespace

bool cmd_read_cause_text(Context& c, std::string_view rest, Data& data) {
    std::string dsc, text;
    if (!cause_text(c, rest, dsc, text)) return false;
    data.push_back(text);
    return true;
}

bool cmd_read_cause_dsc(Context& c, std::string_view rest, Data& data) {
    std::string dsc, text;
    if (!cause_text(c, rest, dsc, text)) return false;
    // Two entries, the description before the text; the order is part of the reply.
    data.push_back(dsc);
    data.push_back(text);
    return true;
}

// The rest is the type, which picks the prefix: for "2", with RTC0010 taken and RTC0020 free, the
// result is RTC0020. Nothing is reserved; the id stays free until a cause is stored under it.
bool cmd_read_new_cause_id(Context& c, std::string_view rest, Data& data) {
    static const char* const kPrefixes[3] = {"KPC", "RTC", "WZC"};
    const auto id = new_item_id(c.db.cause(), rest, kPrefixes);
    if (!id) return false;
    data.push_back(*id);
    return true;
}

namespace {

// Shared by add and change; `check` is set for a change only. Nothing is stored until parsing and
// the check have passed.
bool store_cause(Context& c, std::string_view rest, bool check) {
    std::string id, dsc;
    std::vector<std::string> segs;
    if (!parse_cause(c, rest, id, dsc, segs)) return false;
    if (check && kb_cause(c.db, id)) {
        // A cause that records fill keeps its number of variables.
        const qf::Fact* stored = c.db.cause().find_str(0, id);
        // Segments stand around the variables, so equal segment counts mean equal variable counts.
        // A stored text of three segments has two variables; a new one of four segments is refused
        // with "0053" while records name the cause. Without such records the count may change.
        if (!stored || (*stored)[2].args.size() != segs.size()) return c.reply.error("0053", {id});
    }
    // Removal has to come before the insert, or it would take the new cause as well.
    c.db.remove_causes(id);
    insert_cause(c.db, id, dsc, segs);
    return true;
}

}  // namespace

bool cmd_write_add_cause(Context& c, std::string_view rest, Data&) {
    return store_cause(c, rest, false);
}

bool cmd_write_change_cause(Context& c, std::string_view rest, Data&) {
    return store_cause(c, rest, true);
}

// The warning leaves everything in place; command "19" then deletes without asking. A cause that
// no record names is deleted at once.
bool cmd_write_try_del_cause(Context& c, std::string_view rest, Data&) {
    if (kb_cause(c.db, rest)) return c.reply.warn("0035", {std::string(rest)});
    del_cause(c.db, rest);
    return true;
}

bool cmd_write_del_cause(Context& c, std::string_view rest, Data&) {
    del_cause(c.db, rest);
    return true;
}

// Replaces only the id list that pages are read from; the cause facts keep their order. "0" sorts
// by id, "1" by description, and any other value fails.
bool cmd_write_sort_cause_list(Context& c, std::string_view rest, Data&) {
    if (rest == "0") {
        c.db.set_cause_id_list(qsort_texts(c.db.cause_ids()));
        return true;
    }
    if (rest != "1") return false;
    // By description; causes of equal descriptions keep their stored order, each id once.
    std::vector<std::pair<std::string, std::string>> causes;
    c.db.cause().for_each([&](const qf::Fact& f) { causes.emplace_back(f[1].s, f[0].s); });
    // Compares descriptions alone: the default order of pairs would settle ties by id and lose the
    // stored order.
    std::stable_sort(causes.begin(), causes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    // The set takes its copy of the id before the id is moved out. An id stored with two
    // descriptions keeps the place of the one that sorts first.
    for (auto& [dsc, id] : causes)
        if (seen.insert(id).second) ids.push_back(std::move(id));
    c.db.set_cause_id_list(std::move(ids));
    return true;
}

bool cmd_read_num_cause_vars(Context& c, std::string_view rest, Data& data) {
    const qf::Fact* f = c.db.cause().find_str(0, rest);
    if (!f) return false;
    const std::size_t n = (*f)[2].args.size();
    // Three segments give "2". The test for zero keeps the unsigned subtraction from wrapping on
    // an empty list.
    data.push_back(std::to_string(n > 0 ? n - 1 : 0));
    return true;
}

}  // namespace qe
