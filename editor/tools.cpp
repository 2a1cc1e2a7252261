/*
 * Pads numbers with zeros, sorts texts and subtracts lists of message items, without shared state.
 */
#include "editor/tools.h"

#include <algorithm>

namespace qe {

std::string pad(std::string_view number) {
    switch (number.size()) {
        case 4:
            return std::string(number);
        case 3:
            return "0" + std::string(number);
        case 2:
            return "00" + std::string(number);
        // Covers one character, but also none and five or more: "7" gives "0007" and "" gives
        // "000".
        default:
            return "000" + std::string(number);
    }
}

std::vector<std::string> qsort_texts(std::vector<std::string> texts) {
    // std::string compares bytes as unsigned characters, a prefix first.
    std::stable_sort(texts.begin(), texts.end());
    return texts;
}

// Searches b once for each element of a, so the time grows with the product of both lengths.
std::vector<qf::Term> diff_im(const std::vector<qf::Term>& a, const std::vector<qf::Term>& b) {
    std::vector<qf::Term> out;
    for (const qf::Term& t : a)
        if (std::find(b.begin(), b.end(), t) == b.end()) out.push_back(t);
    return out;
}

}  // namespace qe
