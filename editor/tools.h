// Small list and text tools of the engine: leading zeros, the front of a list, positions,
// sorting, list difference of message items, and the page of an identifier list.
// Threads: any (pure functions).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "factstore/term.h"

namespace qe {

// A text of four characters stays; three get "0" in front, two "00", any other length "000".
std::string pad(std::string_view number);

// The first n elements and the rest; a list shorter than n, or a negative n, gives the whole
// list and an empty rest.
template <class T>
std::pair<std::vector<T>, std::vector<T>> frontlist(long n, const std::vector<T>& list) {
    const std::size_t k = n < 0 || std::size_t(n) > list.size() ? list.size() : std::size_t(n);
    return {std::vector<T>(list.begin(), list.begin() + long(k)),
            std::vector<T>(list.begin() + long(k), list.end())};
}

// The 1-based position of the first element equal to `e`; nothing when absent.
template <class T>
std::optional<std::size_t> i_th_element(const std::vector<T>& list, const T& e) {
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k] == e) return k + 1;
    return std::nullopt;
}

// The page of an identifier list that a list request asks for: `count` 0 gives the whole list;
// no start gives the first `count` elements (fewer at the end); otherwise the `count` elements
// that follow the first element equal to the start. Nothing when the start is not in the list.
template <class T>
std::optional<std::vector<T>> page_of(const std::vector<T>& list, const T* start, long count) {
    if (count == 0) return list;
    if (!start) return frontlist(count, list).first;
    const auto pos = i_th_element(list, *start);
    if (!pos) return std::nullopt;
    const std::size_t left = list.size() - *pos;
    const std::size_t k = count < 0 || std::size_t(count) > left ? left : std::size_t(count);
    return std::vector<T>(list.begin() + long(*pos), list.begin() + long(*pos + k));
}

// The texts in ascending byte order (unsigned codes; a text before a longer one that begins
// with it); equal texts all stay.
std::vector<std::string> qsort_texts(std::vector<std::string> texts);

// The elements of `a` (im values) that are not in `b`, in a's order, repeats kept; two items
// are equal when their message and all their values are equal.
std::vector<qf::Term> diff_im(const std::vector<qf::Term>& a, const std::vector<qf::Term>& b);

}  // namespace qe
