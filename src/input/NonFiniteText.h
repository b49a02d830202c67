#pragma once
// Values that are not finite as old Microsoft C libraries print them: "1.#QNAN0", "-1.#IND00",
// "1.#INF00", "1.#SNAN0", with an exponent in the %e forms ("1.#INF00e+000"). With fewer decimals
// the text after "1." is rounded as if it were digits: "1.#J" (INF or IND), "1.#IO", "1.#R" (QNAN),
// "1.#QO", "1.#QNB", and "1.$" with a single decimal. C and the OBJ loader read such a word as the
// number before the '.'.
#include <cstring>
#include <limits>

namespace PELK {

// Whether [first, last) is such a word: an optional sign, digits, '.', then '#' and a letter or a
// '$', then letters, digits and signs. Its value goes to *value: infinity with the sign for INF
// and for the rounded forms that INF shares with IND, not a number for the others.
inline bool readMsvcNonFinite(const char* first, const char* last, double* value) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < last && isDigit(*p)) ++p;
    if (p == digits || last - p < 2 || p[0] != '.') return false;
    const char* text = p + 1;  // what was printed in place of the decimals
    const bool oneDecimal = text[0] == '$';
    if (!oneDecimal && (text[0] != '#' || last - text < 2 || !isLetter(text[1]))) return false;
    for (p = text + 1; p < last; ++p)
        if (!isLetter(*p) && !isDigit(*p) && *p != '+' && *p != '-') return false;
    const auto is = [&](const char* kind) {
        const size_t size = std::strlen(kind);
        return static_cast<size_t>(last - text) >= size && std::memcmp(text, kind, size) == 0;
    };
    if (is("#INF") || is("#J") || is("#IO"))
        *value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    else
        *value = std::numeric_limits<double>::quiet_NaN();
    return true;
}

}  // namespace PELK
