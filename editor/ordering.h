// Where new messages, fixes and causes go in their relations (they are inserted at their
// ordered place, not appended) and the record numbers of new link records.
// Threads: the engine's one thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/stores.h"

namespace qe {

// True when the new message `n` goes before the stored message `s`: same prefix, and a number
// not greater than the stored one (as integers when both read as integers, else by bytes).
bool smaller_msg(const Msg& n, const Msg& s);
// True when the new fix or cause id `n` goes before the stored id `s`: by the integers of the
// ids without their first character when both read as integers, else by the bytes of the ids.
bool smaller_id(std::string_view n, std::string_view s);

// Store the fact immediately before the first stored fact that the new one goes before, or
// after the last one. A stored fact with the same identifier is not looked for.
void insert_msg(Db& db, const Msg& m, std::int16_t variables);
void insert_fix(Db& db, const std::string& id, const std::vector<std::string>& segs);
void insert_cause(Db& db, const std::string& id, const std::string& dsc,
                  const std::vector<std::string>& segs);

// The identifier of the first stored fact; nothing for an empty relation.
std::optional<Msg> first_msg(Db& db);
std::optional<std::string> first_fix(Db& db);
std::optional<std::string> first_cause(Db& db);

// The first number of the kind's series, in steps of ten, that no record of the relation and
// none of its undelete store bears; nothing when every one is used.
//   message-cause 1000..10000, cause-fix 1000..10000, trigger 1003..9993,
//   implication 1006..9996.
std::optional<std::int16_t> get_new_mc_record_id(Db& db);
std::optional<std::int16_t> get_new_cf_record_id(Db& db);
std::optional<std::int16_t> get_new_tr_record_id(Db& db);
std::optional<std::int16_t> get_new_im_record_id(Db& db);

}  // namespace qe
