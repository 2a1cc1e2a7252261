// Link records and conditions as the handlers see them: lookups of the records that name a
// message, a cause or a fix (through the record relations' indexes), lookups by record number,
// the two-column rows of the notebook lists, the value forms of the record pages with the role
// names of locations, and the list operations on accompanying messages.
// Threads: the engine's one thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/context.h"
#include "editor/wire.h"

namespace qe {

// Items -----------------------------------------------------------------------------------------

// The message of an im value; the id of an ic or fix value.
Msg im_msg(const qf::Term& im);
std::string item_id(const qf::Term& item);
// The values of an im, ic or fix value.
std::vector<std::string> item_values(const qf::Term& item);

// The facts of `r` whose argument `arg` (an im) names message `m`, in store order.
std::vector<const qf::Fact*> facts_naming_msg(const qf::Relation& r, std::size_t arg, const Msg& m);
// The facts of `r` whose argument `arg` (an ic or a fix) bears the id `id`, in store order.
std::vector<const qf::Fact*> facts_naming_id(const qf::Relation& r, std::size_t arg,
                                             std::string_view id);
// Removes the given facts of `r` (each once).
void remove_facts(qf::Relation& r, const std::vector<const qf::Fact*>& facts);

// Records by number ---------------------------------------------------------------------------

// The first fact of `r` whose first argument is record number `n`; null when none.
const qf::Fact* numbered(const qf::Relation& r, std::int16_t n);
// Removes every fact numbered `n`; how many.
std::size_t remove_numbered(qf::Relation& r, std::int16_t n);
// Takes the first fact numbered `n` out of `r`.
std::optional<qf::Fact> take_numbered(qf::Relation& r, std::int16_t n);
// Replaces every fact of `r` by the one fact `f` (working copies hold one record).
void replace_all(qf::Relation& r, qf::Fact f);

// Rows -------------------------------------------------------------------------------------------

// A notebook row: the identifier of the link's other end, a TAB and the record number.
std::string link_row(std::string_view id, std::int16_t number);
// The rows of `facts`, with `col1(fact)` as first column, as the counted list of a list reply.
template <class Col>
std::string link_rows(const std::vector<const qf::Fact*>& facts, Col col1) {
    std::vector<std::string> rows;
    rows.reserve(facts.size());
    for (const qf::Fact* f : facts) rows.push_back(link_row(col1(*f), (*f)[0].i));
    return encode_sts(rows);
}

// Values of the record pages --------------------------------------------------------------------

// The stored value of an editor value of the second list of a message-cause or trigger record
// (`header` the message's): a value that begins with the header loses it and the blanks after
// it when something is left; otherwise it stays.
std::string kb_var(std::string_view header, const std::string& value);
// The editor value: qualified (header, blank, value) when the value is "%" and an integer below
// `limit`, and also when kb_var would change it, so that writing back the values read gives
// the stored values again.
std::string ui_var(std::string_view header, const std::string& value, int limit);
// The stored value of an editor value of a cause-fix or implication record (`id` the first
// cause's): a value that begins with the id and one blank loses them.
std::string cause_kb_var(std::string_view id, const std::string& value);
// The editor value of a cause-fix fix value: qualified when "%" and an integer below 10 (or
// when cause_kb_var would change it).
std::string ui_var1(std::string_view id, const std::string& value);
// The editor value of an implication's second cause value: qualified when it begins with "%"
// (or when cause_kb_var would change it).
std::string ui_cause_var(std::string_view id, const std::string& value);
// Element by element.
template <class F>
std::vector<std::string> map_values(const std::vector<std::string>& values, F f) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const std::string& v : values) out.push_back(f(v));
    return out;
}

// The role name of a location code ("%101" "Reporting machine", "%102" "Domain Controller",
// "%105" "Unknown machine") and back; nothing for any other text.
std::optional<std::string> role_name(std::string_view code);
std::optional<std::string> role_code(std::string_view name);

// Accompanying messages ------------------------------------------------------------------------

// The first item of `ims` with message `m`; error "0047" with its header when there is none.
const qf::Term* get_im(Context& c, const std::vector<qf::Term>& ims, const Msg& m);
// `ims` with its first item of im's message replaced by `im`; error "0047" when none.
bool replace_im(Context& c, std::vector<qf::Term>& ims, const qf::Term& im);
// `ims` without every item of message `m`, the rest in order.
std::vector<qf::Term> diff_im(const std::vector<qf::Term>& ims, const Msg& m);

// Record pages and undelete, the same for the four kinds of record -------------------------

// A kind of link record: its relations, and the value forms of its second list, qualified by
// the record's first item (the first message's header or the first cause's id).
struct RecordKind {
    qf::Relation& (Db::*live)();
    qf::Relation& (Db::*temp)();
    qf::Relation& (Db::*removed)();
    std::string (*qualifier)(const qf::Fact& record);
    std::string (*shown)(std::string_view q, const std::string& stored);
    std::string (*stored)(std::string_view q, const std::string& shown);
    bool located;  // the record ends with a location (all but implication records)
};

// An item value (im, ic or fix) with other values.
qf::Term with_values(const qf::Term& item, const std::vector<std::string>& values);

// The request fields are the record number (`rest` whole for read, reset and undelete).
// Read: the first live record of the number becomes the kind's one working copy; the data are
// the first values, the second values shown, and the role name of the location. Fails without
// a record, or (after the copy) when the location is no role code.
bool read_record_vars(Context& c, const RecordKind& k, std::string_view rest,
                      std::vector<std::string>& data);
// Reset: the working copy of the number replaces every live record of it, at the end; data as
// for read. Fails without a working copy of that number.
bool reset_record_vars(Context& c, const RecordKind& k, std::string_view rest,
                       std::vector<std::string>& data);
// Write: number, first values, second values (shown form), then for located kinds the role
// name (all that follows). The values replace those of the first live record of the number,
// which goes to the end. Fails, changing nothing, without a record or with an unknown role.
bool write_record_vars(Context& c, const RecordKind& k, std::string_view rest);
// Undelete: drops the working copies of the number, takes the first removed record of it back
// to the end of the live relation in place of every live one of that number.
bool undelete_record(Context& c, const RecordKind& k, std::string_view rest);

// Removal of items ------------------------------------------------------------------------------

// What a removed message, cause or fix leaves in the working copies and undelete stores goes
// with it: the records that name it (and the conditions of removed ones, which can no longer come
// back) and, for a message, its accompanying-message entries. So an undelete or a reset never
// brings back a record of an item that is gone.
void purge_msg(Db& db, const Msg& m);
void purge_cause(Db& db, std::string_view id);
void purge_fix(Db& db, std::string_view id);

}  // namespace qe
