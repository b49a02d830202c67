#include "input/ObjTextFilter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "input/NonFiniteText.h"

namespace PELK {

namespace {

constexpr size_t handOnSize = 1 << 16;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space as atoi skips it.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the decimal digits [first, last) with that sign are an int.
bool fitsInt(bool negative, const char* first, const char* last) {
    while (first < last && *first == '0') ++first;
    const size_t count = static_cast<size_t>(last - first);
    if (count != 10) return count < 10;
    return std::memcmp(first, negative ? "2147483648" : "2147483647", 10) <= 0;
}

// Whether [p, end) holds ten digits in a row: any index shorter than that is an int.
bool hasLongNumber(const char* p, const char* end) {
    int run = 0;
    for (; p < end; ++p) {
        run = isDigit(*p) ? run + 1 : 0;
        if (run == 10) return true;
    }
    return false;
}

// What a byte of a vertex line is to the word it is in.
enum WordByte : unsigned char { Inside = 0, Ends = 1, Microsoft = 2, Exponent = 4 };

struct WordBytes {
    unsigned char of[256] = {};
    constexpr WordBytes() {
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = Ends;
        of[static_cast<unsigned char>('\r')] = Ends;
        // The '#' or '$' of Microsoft's spellings of values that are not finite.
        of[static_cast<unsigned char>('#')] = of[static_cast<unsigned char>('$')] = Microsoft;
        of[static_cast<unsigned char>('e')] = of[static_cast<unsigned char>('E')] = Exponent;
    }
};
constexpr WordBytes wordBytes;

// Whether the number word [word, end), holding the bytes `marks`, is not finite although the loader
// reads it as finite: a word in Microsoft's spellings (read up to its '.'), or one whose exponent
// is too long for the loader's int (read as 0; with fewer than four digits an exponent that
// overflows comes out infinite from the loader itself).
bool numberNotFinite(const char* word, const char* end, unsigned marks) {
    double value;
    if ((marks & Microsoft) && readMsvcNonFinite(word, end, &value)) return true;
    if (!(marks & Exponent)) return false;
    const char* digits = end;
    while (digits > word && isDigit(digits[-1])) --digits;
    if (end - digits < 4 || digits - word < 2) return false;
    const char* e = digits[-1] == '+' || digits[-1] == '-' ? digits - 2 : digits - 1;
    if (e < word || (*e != 'e' && *e != 'E')) return false;
    return !std::isfinite(std::strtod(std::string(word, end).c_str(), nullptr));
}

}  // namespace

bool ObjTextFilter::fill() {
    const std::streamsize got = source_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
    inBegin_ = 0;
    inEnd_ = got > 0 ? static_cast<size_t>(got) : 0;
    crInRead_ = std::memchr(in_.data(), '\r', inEnd_) != nullptr;
    return inEnd_ > 0;
}

std::streambuf::int_type ObjTextFilter::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    out_.clear();
    while (out_.size() < handOnSize) {
        if (inBegin_ == inEnd_ && !fill()) {
            // A last line without an end.
            if (!line_.empty()) handOn(line_.data(), line_.data() + line_.size());
            line_.clear();
            break;
        }
        if (skipLf_) {
            skipLf_ = false;
            if (in_[inBegin_] == '\n') ++inBegin_;
            continue;
        }
        const char* begin = in_.data() + inBegin_;
        const char* end = in_.data() + inEnd_;
        const char* stop = begin;
        if (crInRead_) {
            while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
        } else {
            const void* lf = std::memchr(begin, '\n', static_cast<size_t>(end - begin));
            stop = lf ? static_cast<const char*>(lf) : end;
        }
        inBegin_ = static_cast<size_t>(stop - in_.data());
        if (stop == end) {  // the line goes on in the next read
            line_.append(begin, stop);
            continue;
        }
        ++inBegin_;
        skipLf_ = *stop == '\r';
        if (line_.empty()) {
            handOn(begin, stop);
        } else {
            line_.append(begin, stop);
            handOn(line_.data(), line_.data() + line_.size());
            line_.clear();
        }
    }
    if (out_.empty()) return traits_type::eof();
    setg(&out_[0], &out_[0], &out_[0] + out_.size());
    return traits_type::to_int_type(*gptr());
}

void ObjTextFilter::handOn(const char* begin, const char* end) {
    if (atStart_) {
        atStart_ = false;
        // The byte-order mark some Windows tools write first.
        if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
    }
    // The loader looks at a line as a C string: what follows a NUL is not read.
    const void* nul = std::memchr(begin, '\0', static_cast<size_t>(end - begin));
    const char* read = nul ? static_cast<const char*>(nul) : end;
    const char* p = begin;
    while (p < read && isBlank(*p)) ++p;
    wrapped_.clear();
    if (read - p >= 2 && isBlank(p[1])) {
        if (p[0] == 'v') checkVertex(p + 2, read);
        if (p[0] == 'f' && hasLongNumber(p + 2, read)) findWrappedIndices(begin, p + 2, read);
    }
    size_t from = 0;
    for (const auto& span : wrapped_) {
        out_.append(begin + from, span.first - from);
        out_ += indexPastAnyList;
        from = span.second;
    }
    out_.append(begin + from, static_cast<size_t>(end - begin) - from);
    out_ += '\n';
}

// x, y and z as the loader takes them: words between blanks. A word that starts as a number is
// the loader's to read (a value beyond the double range comes out infinite) unless it holds a '#',
// a '$' or an exponent the loader misreads; any other word is read as 0 by the loader, and here as
// C reads it, "nan" and "inf" included.
void ObjTextFilter::checkVertex(const char* p, const char* end) {
    bool finite = true;
    for (int axis = 0; axis < 3; ++axis) {
        while (p < end && isBlank(*p)) ++p;
        const char* word = p;
        unsigned marks = 0;
        for (; p < end; ++p) {
            const unsigned byte = wordBytes.of[static_cast<unsigned char>(*p)];
            if (byte == Ends) break;
            marks |= byte;
        }
        const char* first = word < p && (*word == '+' || *word == '-') ? word + 1 : word;
        if (first == p) continue;
        if (isDigit(*first) || *first == '.') {
            if (marks != 0 && numberNotFinite(word, p, marks)) finite = false;
            continue;
        }
        if (!std::isfinite(std::strtod(std::string(word, p).c_str(), nullptr))) finite = false;
    }
    nonFinite_.push_back(!finite);
}

// Walks the corners as the loader does (v, v/vt, v//vn, v/vt/vn), reading an index where it
// calls atoi, and notes the digits (with their sign) of every index that atoi would wrap.
void ObjTextFilter::findWrappedIndices(const char* line, const char* p, const char* end) {
    const auto delimiter = [](char c) { return c == '/' || c == ' ' || c == '\t' || c == '\r'; };
    const auto index = [&](const char* q) {
        const char* first = q;
        while (first < end && isSpace(*first)) ++first;
        const bool negative = first < end && *first == '-';
        const char* digits = first < end && (*first == '+' || *first == '-') ? first + 1 : first;
        const char* last = digits;
        while (last < end && isDigit(*last)) ++last;
        // Blanks after a '/' make the loader read the same digits twice (as the texture
        // coordinate index, then as the next corner's vertex index).
        const size_t from = static_cast<size_t>(first - line);
        if (!fitsInt(negative, digits, last) && (wrapped_.empty() || wrapped_.back().second <= from))
            wrapped_.emplace_back(from, static_cast<size_t>(last - line));
        // Digits are no delimiters; a blank before them is one.
        if (first == q) q = last;
        while (q < end && !delimiter(*q)) ++q;
        return q;
    };
    while (p < end && isBlank(*p)) ++p;
    while (p < end && *p != '\r' && *p != '\n') {
        p = index(p);
        if (p < end && *p == '/') {
            ++p;
            if (p < end && *p == '/') {
                p = index(p + 1);
            } else {
                p = index(p);
                if (p < end && *p == '/') p = index(p + 1);
            }
        }
        while (p < end && (isBlank(*p) || *p == '\r')) ++p;
    }
}

}  // namespace PELK
