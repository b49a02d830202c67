#include "input/ObjTextFilter.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace PELK {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ObjTextFilter::readLine() {
    line_.clear();
    for (;;) {
        const int_type c = source_.sbumpc();
        if (traits_type::eq_int_type(c, traits_type::eof())) return !line_.empty();
        const char ch = traits_type::to_char_type(c);
        if (ch == '\n') return true;
        if (ch == '\r') {
            if (traits_type::eq_int_type(source_.sgetc(), traits_type::to_int_type('\n'))) source_.sbumpc();
            return true;
        }
        line_ += ch;
    }
}

std::streambuf::int_type ObjTextFilter::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!readLine()) return traits_type::eof();
    // The loader looks at a line as a C string: what follows a NUL is not read.
    const char* text = line_.c_str();
    const size_t at = std::strspn(text, " \t");
    if (text[at] == 'v' && isBlank(text[at + 1])) checkVertex(at + 2);
    if (text[at] == 'f' && isBlank(text[at + 1])) checkFace(at + 2);
    line_ += '\n';
    setg(&line_[0], &line_[0], &line_[0] + line_.size());
    return traits_type::to_int_type(*gptr());
}

// x, y and z as the loader takes them: words between blanks (a CR ends a word too).
void ObjTextFilter::checkVertex(size_t at) {
    bool finite = true;
    for (int axis = 0; axis < 3; ++axis) {
        const char* word = line_.c_str() + at;
        word += std::strspn(word, " \t");
        const size_t length = std::strcspn(word, " \t\r");
        const std::string text(word, length);
        if (!std::isfinite(std::strtod(text.c_str(), nullptr))) finite = false;
        at = static_cast<size_t>(word - line_.c_str()) + length;
    }
    nonFinite_.push_back(!finite);
}

// Walks the corners as the loader does (v, v/vt, v//vn, v/vt/vn) and notes the digits of every
// index that atoi would wrap; those are then replaced, last first.
void ObjTextFilter::checkFace(size_t at) {
    std::vector<std::pair<size_t, size_t>> wrapped;  // first digit (or sign), one past the last
    const char* text = line_.c_str();
    const auto index = [&](size_t p) {
        size_t begin = p;
        while (std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text + begin, &end, 10);
        if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
            wrapped.emplace_back(begin, static_cast<size_t>(end - text));
        return p + std::strcspn(text + p, "/ \t\r");
    };
    const auto atLineEnd = [&](size_t p) { return text[p] == '\0' || text[p] == '\r' || text[p] == '\n'; };
    size_t p = at + std::strspn(text + at, " \t");
    while (!atLineEnd(p)) {
        p = index(p);
        if (text[p] == '/') {
            ++p;
            if (text[p] == '/') {
                p = index(p + 1);
            } else {
                p = index(p);
                if (text[p] == '/') p = index(p + 1);
            }
        }
        p += std::strspn(text + p, " \t\r");
    }
    for (auto it = wrapped.rbegin(); it != wrapped.rend(); ++it)
        line_.replace(it->first, it->second - it->first, indexPastAnyList);
}

}  // namespace PELK
