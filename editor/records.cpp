/*
 * Works on the link records between messages, causes and fixes: finding and removing them, turning
 * their variable values between stored and shown form, and serving the read, reset, write and
 * undelete requests on one record. A RecordKind names the live, temp and removed relations of a
 * kind and its conversions, so one set of functions serves them all. Reading a record puts a copy
 * into the temp relation, and a reset needs that copy to restore the live one. The purge functions
 * clear an item out of the temp and undelete stores but leave the live records alone.
 */
#include "editor/records.h"

#include <unordered_set>

#include "editor/textform.h"

namespace qe {

// A term that is no compound, or has no arguments, gives an empty Msg instead of a read past the
// end of its arguments.
Msg im_msg(const qf::Term& im) {
    if (im.kind != qf::Kind::compound || im.args.empty()) return Msg{};
    return msg_of(im.args[0]);
}

std::string item_id(const qf::Term& item) {
    if (item.kind != qf::Kind::compound || item.args.empty()) return {};
    return item.args[0].s;
}

std::vector<std::string> item_values(const qf::Term& item) {
    if (item.kind != qf::Kind::compound || item.args.size() < 2) return {};
    return item.args[1].as_strings();
}

std::vector<const qf::Fact*> facts_naming_msg(const qf::Relation& r, std::size_t arg,
                                              const Msg& m) {
    std::vector<const qf::Fact*> out;
    // The key is built without values, as only the message matters. The callback compares the
    // message again, so the result holds only facts that really name it. The pointers lead into
    // the relation and are good only while their facts stay there.
    r.for_each_key(arg, qf::im_term(m.prefix, m.number, {}), [&](const qf::Fact& f) {
        if (im_msg(f[arg]) == m) out.push_back(&f);
    });
    return out;
}

std::vector<const qf::Fact*> facts_naming_id(const qf::Relation& r, std::size_t arg,
                                             std::string_view id) {
    std::vector<const qf::Fact*> out;
    r.for_each_key(arg, qf::ic_term(std::string(id), {}), [&](const qf::Fact& f) {
        if (item_id(f[arg]) == id) out.push_back(&f);
    });
    return out;
}

void remove_facts(qf::Relation& r, const std::vector<const qf::Fact*>& facts) {
    // A fact may be listed twice, for instance a trigger found through both of its messages. The
    // set lets it be removed once, because after that the pointer no longer leads to a stored
    // fact.
    std::unordered_set<const qf::Fact*> gone;
    for (const qf::Fact* f : facts)
        if (gone.insert(f).second) r.remove_fact(f);
}

const qf::Fact* numbered(const qf::Relation& r, std::int16_t n) {
    return r.find_first({qf::Term::integer(n)});
}

std::size_t remove_numbered(qf::Relation& r, std::int16_t n) {
    return r.remove_all({qf::Term::integer(n)});
}

std::optional<qf::Fact> take_numbered(qf::Relation& r, std::int16_t n) {
    return r.remove_first({qf::Term::integer(n)});
}

// The fact is taken by value, so it outlives the clear even if it came from this very relation.
void replace_all(qf::Relation& r, qf::Fact f) {
    r.clear();
    r.add_front(std::move(f));
}

std::string link_row(std::string_view id, std::int16_t number) {
    std::string row(id);
    row.push_back('\t');
    row += std::to_string(number);
    return row;
}

namespace {

// "%" and an integer below `limit`.
bool reference(const std::string& v, int limit) {
    if (v.empty() || v[0] != '%') return false;
    // With a limit of 10, "%7" is a reference, but "%101" and "%x" are not.
    const auto n = number_field(std::string_view(v).substr(1));
    return n && *n < limit;
}

std::string qualified(std::string_view q, const std::string& v) {
    std::string out(q);
    out.push_back(' ');
    out += v;
    return out;
}

}  // namespace

// Strips the header and the blanks after it: for header "BLF2102", "BLF2102 %1" becomes "%1". No
// blank is required, so "BLF2102x" gives "x". A value with nothing after the header is returned
// whole, so the result is empty only for an empty value.
std::string kb_var(std::string_view header, const std::string& value) {
    if (value.compare(0, header.size(), header) != 0) return value;
    std::size_t p = header.size();
    while (p < value.size() && value[p] == ' ') ++p;
    if (p == value.size()) return value;
    return value.substr(p);
}

// Qualifies a reference, and also plain text that kb_var would shorten. "BLF2102 x" is shown as
// "BLF2102 BLF2102 x", from which kb_var gets back the stored text. Dropping the second test would
// lose the header of such values on the way back.
std::string ui_var(std::string_view header, const std::string& value, int limit) {
    if (reference(value, limit) || kb_var(header, value) != value) return qualified(header, value);
    return value;
}

// Takes off the id and exactly one blank, unlike kb_var: "KPC0010  x" with two blanks keeps one of
// them, and "KPC0010 " becomes empty.
std::string cause_kb_var(std::string_view id, const std::string& value) {
    if (value.size() > id.size() && value.compare(0, id.size(), id) == 0 && value[id.size()] == ' ')
        return value.substr(id.size() + 1);
    return value;
}

// Only references below 10 are qualified, so for "KPC0010" the value "%7" becomes "KPC0010 %7"
// while "%101" stays bare.
std::string ui_var1(std::string_view id, const std::string& value) {
    if (reference(value, 10) || cause_kb_var(id, value) != value) return qualified(id, value);
    return value;
}

std::string ui_cause_var(std::string_view id, const std::string& value) {
    // Here a leading "%" is enough, whatever follows it, so "%101" is qualified as well.
    if ((!value.empty() && value[0] == '%') || cause_kb_var(id, value) != value)
        return qualified(id, value);
    return value;
}

namespace {
constexpr std::pair<const char*, const char*> kRoles[] = {
    {"%101", "Reporting machine"}, {"%102", "Domain Controller"}, {"%105", "Unknown machine"}};
}  // namespace

// Matches whole codes only; an unlisted one such as "%103" gives nothing, and page_data then
// fails.
std::optional<std::string> role_name(std::string_view code) {
    for (const auto& [c, n] : kRoles)
        if (code == c) return n;
    return std::nullopt;
}

std::optional<std::string> role_code(std::string_view name) {
    for (const auto& [c, n] : kRoles)
        if (name == n) return c;
    return std::nullopt;
}

// The result points into `ims` and is void once that vector changes or goes away.
const qf::Term* get_im(Context& c, const std::vector<qf::Term>& ims, const Msg& m) {
    for (const qf::Term& t : ims)
        if (im_msg(t) == m) return &t;
    c.reply.error("0047", {msg_to_header(m)});
    return nullptr;
}

bool replace_im(Context& c, std::vector<qf::Term>& ims, const qf::Term& im) {
    const Msg m = im_msg(im);
    for (qf::Term& t : ims)
        if (im_msg(t) == m) {
            // Replaced in place, so the order of the list is kept; a later entry for the same
            // message is not touched.
            t = im;
            return true;
        }
    return c.reply.error("0047", {msg_to_header(m)});
}

std::vector<qf::Term> diff_im(const std::vector<qf::Term>& ims, const Msg& m) {
    std::vector<qf::Term> out;
    for (const qf::Term& t : ims)
        if (im_msg(t) != m) out.push_back(t);
    return out;
}

namespace {

// Removes the facts of `r` of which `names` says that they name the item; gives their numbers.
template <class P>
std::vector<std::int16_t> drop_if(qf::Relation& r, P names) {
    // The facts are collected first and removed after the walk, so the relation does not change
    // under for_each.
    std::vector<const qf::Fact*> gone;
    std::vector<std::int16_t> numbers;
    r.for_each([&](const qf::Fact& f) {
        if (!names(f)) return;
        gone.push_back(&f);
        if (f[0].kind == qf::Kind::integer) numbers.push_back(f[0].i);
    });
    remove_facts(r, gone);
    return numbers;
}

// The conditions of removed records that can no longer come back go too, unless a live record
// of the number still owns them.
void drop_conditions(qf::Relation& conds, const qf::Relation& live,
                     const std::vector<std::int16_t>& numbers) {
    // Conditions are tied to a record by number alone. If 1000 leaves the undelete store while a
    // live record 1000 exists, the conditions belong to that one and must stay.
    for (const std::int16_t n : numbers)
        if (!numbered(live, n)) remove_numbered(conds, n);
}

}  // namespace

// Field 1 names the message in a message-cause record, while a trigger has one in field 1 and one
// in field 2. Conditions go only with records dropped from the undelete stores; a temp record is a
// mere copy, and dropping it says nothing about the conditions of its number.
void purge_msg(Db& db, const Msg& m) {
    auto names1 = [&](const qf::Fact& f) { return im_msg(f[1]) == m; };
    auto names_either = [&](const qf::Fact& f) { return im_msg(f[1]) == m || im_msg(f[2]) == m; };
    drop_if(db.temp_msg_to_cause(), names1);
    drop_conditions(db.mc_cond(), db.msg_to_cause(), drop_if(db.del_msg_to_cause(), names1));
    drop_if(db.temp_triggers(), names_either);
    drop_conditions(db.tr_cond(), db.triggers(), drop_if(db.del_triggers(), names_either));
    for (qf::Relation* r :
         {&db.temp_mc_acc_msg(), &db.temp_tr_acc_msg(), &db.del_mc_acc_msg(), &db.del_tr_acc_msg()})
        drop_if(*r, names1);
}

// The place of the cause depends on the kind: field 2 of a message-cause record, field 1 of a
// cause-fix record, either of the two in an implication.
void purge_cause(Db& db, std::string_view id) {
    auto names2 = [&](const qf::Fact& f) { return item_id(f[2]) == id; };
    auto names1 = [&](const qf::Fact& f) { return item_id(f[1]) == id; };
    drop_if(db.temp_msg_to_cause(), names2);
    drop_conditions(db.mc_cond(), db.msg_to_cause(), drop_if(db.del_msg_to_cause(), names2));
    for (qf::Relation* r : {&db.temp_cause_to_fix(), &db.del_cause_to_fix()}) drop_if(*r, names1);
    for (qf::Relation* r : {&db.temp_implies(), &db.del_implies()})
        drop_if(*r, [&](const qf::Fact& f) { return names1(f) || names2(f); });
}

void purge_fix(Db& db, std::string_view id) {
    for (qf::Relation* r : {&db.temp_cause_to_fix(), &db.del_cause_to_fix()})
        drop_if(*r, [&](const qf::Fact& f) { return item_id(f[2]) == id; });
}

}  // namespace qe

namespace qe {

qf::Term with_values(const qf::Term& item, const std::vector<std::string>& values) {
    qf::Term t = item;
    // An item without a second argument has no place for values and is returned unchanged.
    if (t.args.size() >= 2) t.args[1] = qf::Term::strings(values);
    return t;
}

namespace {

std::optional<std::int16_t> record_number(std::string_view field) { return number_field(field); }

// Appends the values of the first item, those of the second in shown form and, for a located kind,
// the name of the role. An unknown role code is found last, so on false `data` may already hold
// the first two parts.
bool page_data(const RecordKind& k, const qf::Fact& r, std::vector<std::string>& data) {
    const std::string q = k.qualifier(r);
    data.push_back(encode_sts(item_values(r[1])));
    data.push_back(encode_sts(
        map_values(item_values(r[2]), [&](const std::string& v) { return k.shown(q, v); })));
    if (!k.located) return true;
    const auto role = r.size() > 3 ? role_name(r[3].s) : std::nullopt;
    if (!role) return false;
    data.push_back(*role);
    return true;
}

}  // namespace

bool read_record_vars(Context& c, const RecordKind& k, std::string_view rest,
                      std::vector<std::string>& data) {
    const auto n = record_number(rest);
    if (!n) return false;
    const qf::Fact* r = numbered((c.db.*k.live)(), *n);
    if (!r) return false;
    qf::Fact copy = *r;
    // Replaces the whole temp relation, so it holds just the record read last, and a reset for
    // another number then fails.
    replace_all((c.db.*k.temp)(), copy);
    return page_data(k, copy, data);
}

bool reset_record_vars(Context& c, const RecordKind& k, std::string_view rest,
                       std::vector<std::string>& data) {
    const auto n = record_number(rest);
    if (!n) return false;
    const qf::Fact* w = numbered((c.db.*k.temp)(), *n);
    if (!w) return false;
    qf::Fact copy = *w;
    qf::Relation& live = (c.db.*k.live)();
    // The count of removed records is not looked at: a record that has left the live relation
    // since it was read is put back as well. The temp copy stays, so a reset can be repeated.
    remove_numbered(live, *n);
    live.add_end(copy);
    return page_data(k, copy, data);
}

bool write_record_vars(Context& c, const RecordKind& k, std::string_view rest) {
    std::string_view num, tail;
    peel_st(rest, num, tail);
    const auto n = record_number(num);
    if (!n) return false;
    std::vector<std::string> first, second;
    // Every part of the request is parsed and checked before the live relation is touched, so a
    // malformed request changes nothing.
    if (!peel_sts(tail, first, tail) || !peel_sts(tail, second, tail)) return false;
    qf::Relation& live = (c.db.*k.live)();
    const qf::Fact* r = numbered(live, *n);
    if (!r) return false;
    std::optional<std::string> code;
    if (k.located && !(code = role_code(tail))) return false;
    const std::string q = k.qualifier(*r);
    // Built in full before the removal below, because `r` points at the live fact that is about to
    // go. The number and the item identifiers come from that fact; only the values and the role
    // come from the request.
    qf::Fact f{(*r)[0], with_values((*r)[1], first),
               with_values((*r)[2], map_values(second, [&](const std::string& v) {
                               return k.stored(q, v);
                           }))};
    if (k.located) f.push_back(qf::Term::str(*code));
    remove_numbered(live, *n);
    // The rewritten record goes to the end of the relation and does not keep its former place.
    live.add_end(std::move(f));
    return true;
}

bool undelete_record(Context& c, const RecordKind& k, std::string_view rest) {
    const auto n = record_number(rest);
    if (!n) return false;
    // The temp copy is dropped before the undelete store is searched, so it is gone even when the
    // request then fails.
    remove_numbered((c.db.*k.temp)(), *n);
    auto r = take_numbered((c.db.*k.removed)(), *n);
    if (!r) return false;
    qf::Relation& live = (c.db.*k.live)();
    // A live record that has this number gives way to the restored one, so the number stays
    // unique.
    remove_numbered(live, *n);
    live.add_end(std::move(*r));
    return true;
}

}  // namespace qe
