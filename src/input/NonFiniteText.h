#pragma once
// Values that are not finite as old Microsoft C libraries print them: "1.#QNAN0", "-1.#IND00",
// "1.#INF00", "1.#SNAN" (an optional sign, digits, ".#", the kind, then any digits). C and the OBJ
// loader read such a word as the number before the '#'.
#include <cstring>
#include <limits>

namespace PELK {

// Whether [first, last) is such a word; its value goes to *value: infinity with the sign for INF,
// not a number for the others.
inline bool readMsvcNonFinite(const char* first, const char* last, double* value) {
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < last && *p >= '0' && *p <= '9') ++p;
    if (p == digits || last - p < 2 || p[0] != '.' || p[1] != '#') return false;
    p += 2;
    const auto kind = [&](const char* name) {
        const size_t size = std::strlen(name);
        if (static_cast<size_t>(last - p) < size || std::memcmp(p, name, size) != 0) return false;
        p += size;
        return true;
    };
    double found;
    if (kind("INF"))
        found = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    else if (kind("QNAN") || kind("SNAN") || kind("IND"))
        found = std::numeric_limits<double>::quiet_NaN();
    else
        return false;
    while (p < last && *p >= '0' && *p <= '9') ++p;
    if (p != last) return false;
    *value = found;
    return true;
}

}  // namespace PELK
