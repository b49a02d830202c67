/*
 * Reads PLY files into records the caller lays out. PlyStream buffers a FILE and never reads past
 * the size measured when it was opened. ply_read_header parses the header into a PlyFile with its
 * elements and properties, and none of them is kept at first. findPropertyIn marks a property as
 * kept and gives it a record offset and internal type. ply_get_element then reads one instance,
 * ASCII or binary, through PlyValue into the record. A list is stored as a count plus a pointer
 * into a per-property buffer. The first failure is logged once by PlyFile::fail, after which every
 * read returns false. readPlyVerticesAndFacesRaw drives the whole order: header, property
 * selection, size check, then the instances.
 */
#include "input/PlyFile.h"

#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "input/NonFiniteText.h"
#include "input/RegularFile.h"

namespace PELK {

namespace {

// The name a header uses for a type, and its size in bytes in a binary file.
struct TypeInfo {
    const char* name;
    int size;
};

// Indexed by the PLY type constant. Entry 0 is the invalid type, so lookups start at 1. The old
// names and the sized names share sizes, for example "int" and "int32" are both 4.
const TypeInfo kTypes[PLY_TYPE_COUNT] = {
    {"invalid", 0}, {"char", 1},  {"short", 2},  {"int", 4},    {"uchar", 1},   {"ushort", 2},
    {"uint", 4},    {"float", 4}, {"double", 8}, {"int8", 1},   {"uint8", 1},   {"int16", 2},
    {"uint16", 2},  {"int32", 4}, {"uint32", 4}, {"float32", 4}, {"float64", 8},
};

bool validType(int type) { return type > PLY_INVALID && type < PLY_TYPE_COUNT; }

// Truncation toward zero that stays defined for NaN and values beyond the target's range.
int64_t truncateToInt(double d) {
    // NaN becomes 0, and the bounds sit just inside int64's range, so 1e20 gives the int64 maximum
    // instead of an undefined cast.
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

uint64_t truncateToUnsigned(double d) {
    // Non-positive values and NaN go through the signed path, so u holds the same bits as i, and
    // -3.7 becomes the pattern of -3.
    if (std::isnan(d) || d <= 0.0) return static_cast<uint64_t>(truncateToInt(d));
    // 1.8e19 lies just under the uint64 maximum of about 1.845e19.
    if (d >= 1.8e19) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

// A PlyValue carries the number in all three readings, so store_item takes whichever one its
// target type needs.
PlyValue fromDouble(double d) {
    PlyValue v;
    v.d = d;
    v.i = truncateToInt(d);
    v.u = truncateToUnsigned(d);
    return v;
}

PlyValue fromInt(int64_t i) {
    PlyValue v;
    v.i = i;
    // A negative i wraps in u, so -1 gives all ones. This is why checkListCount tests i and d for
    // a sign.
    v.u = static_cast<uint64_t>(i);
    v.d = static_cast<double>(i);
    return v;
}

PlyValue fromUnsigned(uint64_t u) {
    PlyValue v;
    v.u = u;
    v.i = static_cast<int64_t>(u);
    v.d = static_cast<double>(u);
    return v;
}

bool endsWithPlyAnyCase(const std::string& path) {
    // "a.PLY" passes, while "ply" (too short) and "meshply" (no dot) fail.
    if (path.size() < 4) return false;
    const char* tail = path.c_str() + path.size() - 4;
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'p' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'l' &&
           std::tolower(static_cast<unsigned char>(tail[3])) == 'y';
}

// Strict non-negative decimal count of an "element" line.
bool parseCount(std::string_view word, int64_t* count) {
    // At most 18 digits, so value * 10 + digit stays below 10^18 and cannot overflow int64. A sign
    // or any other non-digit rejects the count.
    if (word.empty() || word.size() > 18) return false;
    int64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *count = value;
    return true;
}

// The rest of a header line after its keyword and the blanks that follow it.
std::string restOfLine(const std::string& line, std::string_view keyword) {
    // Skips leading blanks, then as many bytes as the keyword has, then blanks. "comment
    // TextureFile a b" gives "TextureFile a b", and a bare "comment" gives an empty string.
    size_t pos = line.find_first_not_of(' ');
    if (pos == std::string::npos) return {};
    pos += keyword.size();
    pos = line.find_first_not_of(' ', pos);
    return pos == std::string::npos ? std::string() : line.substr(pos);
}

}  // namespace

// 0 for an invalid type, which get_binary_item treats as a bad type.
int plyTypeSize(int type) { return validType(type) ? kTypes[type].size : 0; }

int plyTypeFromName(std::string_view name) {
    // Case-sensitive exact match, so "Float" is not a type.
    for (int t = 1; t < PLY_TYPE_COUNT; ++t)
        if (name == kTypes[t].name) return t;
    return PLY_INVALID;
}

// ---------------------------------------------------------------------------------------------
// PlyStream

PlyStream::PlyStream(FILE* fp, bool owned) : fp_(fp), owned_(owned), buffer_(1 << 16) {
    // size_ counts only the bytes from the FILE's current position to its end, so earlier reads
    // are not counted. If any seek fails, sizeKnown_ stays false.
    if (!fp_) return;
    const off_t start = ftello(fp_);
    if (start < 0 || fseeko(fp_, 0, SEEK_END) != 0) return;
    const off_t end = ftello(fp_);
    if (end < start || fseeko(fp_, start, SEEK_SET) != 0) return;
    size_ = static_cast<uint64_t>(end - start);
    sizeKnown_ = true;
}

PlyStream::~PlyStream() {
    // A stream built over a borrowed FILE leaves it open.
    if (fp_ && owned_) fclose(fp_);
}

bool PlyStream::refill() {
    if (!fp_) return false;
    // Never past the size found at the start: a file that grows while it is read ends there.
    const uint64_t left = size_ > fetched_ ? size_ - fetched_ : 0;
    pos_ = 0;
    // Each fill reads at most one buffer and at most what is left of the measured size. Once that
    // size is reached, the stream reports its end without calling fread.
    end_ = left == 0 ? 0 : fread(buffer_.data(), 1, static_cast<size_t>(std::min<uint64_t>(buffer_.size(), left)), fp_);
    fetched_ += end_;
    return end_ > 0;
}

bool PlyStream::read(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    while (n > 0) {
        // On a short file this returns false after copying part of the bytes, and consumed_ still
        // counts them.
        if (pos_ == end_ && !refill()) return false;
        const size_t take = std::min(n, end_ - pos_);
        std::memcpy(out, buffer_.data() + pos_, take);
        pos_ += take;
        consumed_ += take;
        out += take;
        n -= take;
    }
    return true;
}

// Same walk as read without the copy. Skipping beyond the end fails once the measured size runs
// out.
bool PlyStream::skip(uint64_t n) {
    while (n > 0) {
        if (pos_ == end_ && !refill()) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
        pos_ += take;
        consumed_ += take;
        n -= take;
    }
    return true;
}

bool PlyStream::readLine(std::string& line, size_t maxLength) {
    line.clear();
    lineTooLong_ = false;
    bool any = false;
    for (;;) {
        // Returns false only when not one byte could be read, so a last line without a newline is
        // still returned.
        if (pos_ == end_ && !refill()) return any;
        any = true;
        const char* begin = buffer_.data() + pos_;
        const size_t avail = end_ - pos_;
        const void* nl = std::memchr(begin, '\n', avail);
        const size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : avail;
        // line never exceeds maxLength before this test, so the subtraction cannot wrap. With
        // maxLength 4 and "abcdef\n", 5 bytes are taken and the rest of the line stays in the
        // stream.
        if (len > maxLength - line.size()) {
            // Up to one character past the limit, so that the caller sees the line is too long.
            const size_t take = maxLength - line.size() + 1;
            line.append(begin, take);
            pos_ += take;
            consumed_ += take;
            lineTooLong_ = true;
            return true;
        }
        line.append(begin, len);
        if (nl) {
            pos_ += len + 1;
            consumed_ += len + 1;
            return true;
        }
        // No newline in this buffer: all of it joins the line, and the loop refills.
        pos_ = end_;
        consumed_ += avail;
    }
}

// ---------------------------------------------------------------------------------------------
// PlyFile

bool PlyFile::fail(const std::string& message) {
    // Only the first message is logged, and returning false lets callers write "return
    // file.fail(...)".
    if (!failed) LOG(ERROR) << message << " file:" << path;
    failed = true;
    return false;
}

// The words are views into line, valid only until line is next read or changed.
bool ply_read_words(PlyStream& stream, std::string& line, std::vector<std::string_view>& words, size_t maxLength) {
    words.clear();
    if (!stream.readLine(line, maxLength)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // CRLF files
    // Tabs and stray CRs become blanks, so any run of them separates words.
    for (char& c : line)
        if (c == '\t' || c == '\r') c = ' ';
    const size_t n = line.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && line[i] == ' ') ++i;
        if (i == n) break;
        const size_t start = i;
        while (i < n && line[i] != ' ') ++i;
        words.emplace_back(line.data() + start, i - start);
    }
    return true;
}

std::unique_ptr<PlyFile> ply_open_for_reading(const std::string& path) {
    // The extension test ignores case so that "MESH.PLY" opens as it is.
    const std::string name = endsWithPlyAnyCase(path) ? path : path + ".ply";
    std::string why;
    const int fd = openRegularFile(name, &why);
    // Once fdopen succeeds, the FILE owns the descriptor, and the stream built with owned = true
    // closes it.
    FILE* fp = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (!fp) {
        if (fd >= 0) {
            // errno is read before close, which could change it.
            why = std::strerror(errno);
            close(fd);
        }
        LOG(ERROR) << "ply file open failed:" << name << " (" << why << ")";
        return nullptr;
    }
    return ply_read_header(fp, name, true);
}

std::unique_ptr<PlyFile> ply_read_header(FILE* fp, const std::string& name, bool owned) {
    auto file = std::make_unique<PlyFile>();
    file->path = name;
    file->stream = std::make_unique<PlyStream>(fp, owned);
    // The stream must have measured its size, because ply_element_fits and list counts are checked
    // against what remains.
    if (!file->stream->valid()) {
        file->fail("ply file is not seekable");
        return nullptr;
    }
    std::string line;
    std::vector<std::string_view> words;
    const bool firstLine = ply_read_words(*file->stream, line, words, kPlyMaxHeaderLineLength);
    // The byte-order mark some Windows tools write first.
    if (firstLine && !words.empty() && words[0].data() == line.data() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        words[0].remove_prefix(3);
        if (words[0].empty()) words.erase(words.begin());
    }
    if (!firstLine || file->stream->lineTooLong() || words.empty() || words[0] != "ply") {
        file->fail("not a ply file");
        return nullptr;
    }
    // The magic line counts toward the header line limit, and so do blank lines.
    size_t lines = 1;
    while (ply_read_words(*file->stream, line, words, kPlyMaxHeaderLineLength)) {
        if (file->stream->lineTooLong()) {
            file->fail("ply header: a line longer than " + std::to_string(kPlyMaxHeaderLineLength) + " bytes");
            return nullptr;
        }
        if (++lines > kPlyMaxHeaderLines) {
            file->fail("ply header: more than " + std::to_string(kPlyMaxHeaderLines) + " lines");
            return nullptr;
        }
        if (words.empty()) continue;
        const std::string_view key = words[0];
        if (key == "format") {
            // "format ascii 1.0" has exactly three words. The version word itself is not checked.
            if (words.size() != 3) {
                file->fail("ply header: bad format line");
                return nullptr;
            }
            if (words[1] == "ascii")
                file->fileType = PLY_ASCII;
            else if (words[1] == "binary_big_endian")
                file->fileType = PLY_BINARY_BE;
            else if (words[1] == "binary_little_endian")
                file->fileType = PLY_BINARY_LE;
            else {
                file->fail("ply header: unknown format " + std::string(words[1]));
                return nullptr;
            }
        } else if (key == "element") {
            PlyElement element;
            // Words after the count are ignored, and a name may repeat.
            if (words.size() < 3 || !parseCount(words[2], &element.count)) {
                file->fail("ply header: bad element line");
                return nullptr;
            }
            element.name = std::string(words[1]);
            file->elements.push_back(std::move(element));
        } else if (key == "property") {
            if (file->elements.empty()) {
                file->fail("ply header: property before any element");
                return nullptr;
            }
            PlyProperty prop;
            // "property list uchar int vertex_indices": the count type, then the item type, then
            // the name.
            if (words.size() >= 2 && words[1] == "list") {
                if (words.size() < 5) {
                    file->fail("ply header: bad list property line");
                    return nullptr;
                }
                prop.isList = true;
                prop.countExternalType = plyTypeFromName(words[2]);
                prop.externalType = plyTypeFromName(words[3]);
                prop.name = std::string(words[4]);
                if (!validType(prop.countExternalType) || !validType(prop.externalType)) {
                    file->fail("ply header: unknown type in property " + prop.name);
                    return nullptr;
                }
            } else {
                if (words.size() < 3) {
                    file->fail("ply header: bad property line");
                    return nullptr;
                }
                prop.externalType = plyTypeFromName(words[1]);
                prop.name = std::string(words[2]);
                if (!validType(prop.externalType)) {
                    file->fail("ply header: unknown type in property " + prop.name);
                    return nullptr;
                }
            }
            file->elements.back().properties.push_back(std::move(prop));
        } else if (key == "comment") {
            file->comments.push_back(restOfLine(line, "comment"));
        } else if (key == "obj_info") {
            file->objInfo.push_back(restOfLine(line, "obj_info"));
        } else if (key == "end_header") {
            // The stream now stands at the first data byte. If the file ends before this line, the
            // header is still accepted when a format line was seen.
            break;
        }
        // Any other line is ignored.
    }
    // fileType is still 0 when no format line came.
    if (file->fileType == 0) {
        file->fail("ply header: no format line");
        return nullptr;
    }
    // Every property starts as not kept, so instances are read through until a caller marks a
    // property with findPropertyIn.
    for (auto& element : file->elements) element.store.assign(element.properties.size(), false);
    return file;
}

// The first element of that name. The pointer is valid only while file.elements is unchanged.
const PlyElement* ply_describe_element(const PlyFile& file, std::string_view element) {
    for (const auto& e : file.elements)
        if (e.name == element) return &e;
    return nullptr;
}

static int findElementIndex(const PlyFile& file, std::string_view element) {
    for (size_t i = 0; i < file.elements.size(); ++i)
        if (file.elements[i].name == element) return static_cast<int>(i);
    return -1;
}

// The first property of that name and kind that is not yet kept is taken, so a second request for
// the same name reaches a second property of that name. The layout comes from the request, while
// the file's external types stay. Returns 1 when taken and 0 otherwise.
static int findPropertyIn(PlyFile& file, int index, const PlyProperty& requested) {
    PlyElement& e = file.elements[index];
    for (size_t i = 0; i < e.properties.size(); ++i) {
        PlyProperty& p = e.properties[i];
        // A scalar where a list is expected (or the reverse) would make the record's pointer
        // field hold a number: such a property is not taken.
        if (p.name != requested.name || p.isList != requested.isList || e.store[i]) continue;
        // An invalid internal or count type marks nothing and returns 0.
        if (!validType(requested.internalType) || (p.isList && !validType(requested.countInternalType)))
            return 0;
        p.internalType = requested.internalType;
        p.offset = requested.offset;
        p.countInternalType = requested.countInternalType;
        p.countOffset = requested.countOffset;
        p.unitToByte = requested.unitToByte;
        e.store[i] = true;
        file.current = index;
        return 1;
    }
    return 0;
}

int ply_find_property(PlyFile& file, std::string_view element, const PlyProperty& requested) {
    const int index = findElementIndex(file, element);
    return index < 0 ? 0 : findPropertyIn(file, index, requested);
}

bool ply_select_element(PlyFile& file, std::string_view element) {
    file.current = findElementIndex(file, element);
    return file.current >= 0;
}

// A lower bound on each instance's size, used to reject element counts that the remaining bytes
// cannot hold before anything is allocated.
bool ply_element_fits(PlyFile& file) {
    if (file.failed) return false;
    if (file.current < 0) return file.fail("ply: no element to read");
    const PlyElement& e = file.elements[file.current];
    uint64_t minBytes = 0;
    if (file.fileType == PLY_ASCII) {
        // One word per scalar and per list count, blank-separated, one line per instance.
        minBytes = 2 * e.properties.size();
    } else {
        // Binary example: three float scalars need 12 bytes, so 120 remaining bytes allow at most
        // 10 instances.
        for (const auto& p : e.properties) minBytes += plyTypeSize(p.isList ? p.countExternalType : p.externalType);
    }
    // An element with no properties would otherwise divide by zero.
    minBytes = std::max<uint64_t>(minBytes, 1);
    // The last ASCII line may lack its newline.
    const uint64_t room = file.stream->remaining() + (file.fileType == PLY_ASCII ? 1 : 0);
    // Dividing instead of multiplying keeps count * minBytes from overflowing.
    if (static_cast<uint64_t>(e.count) > room / minBytes)
        return file.fail("ply: element '" + e.name + "' count " + std::to_string(e.count) +
                         " exceeds what the file can hold");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Values

bool get_ascii_item(std::string_view word, int type, PlyValue* value) {
    // Words are cut from a line at a blank or at its end, so the C conversions stop inside them.
    const char* text = word.data();
    switch (type) {
        case PLY_CHAR: case PLY_SHORT: case PLY_INT: case PLY_UCHAR: case PLY_USHORT:
        case PLY_INT8: case PLY_UINT8: case PLY_INT16: case PLY_UINT16: case PLY_INT32: {
            // strtoll reads the leading digits, and a word that is not a number gives 0 without an
            // error.
            long long v = std::strtoll(text, nullptr, 10);
            // int range, as the C conversion of the format gives
            v = std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            *value = fromInt(v);
            return true;
        }
        case PLY_UINT: case PLY_UINT32: {
            // Not clamped, so "-1" stays -1 in i, and checkListCount rejects it as a negative list
            // count.
            long long v = std::strtoll(text, nullptr, 10);
            *value = fromInt(v);
            return true;
        }
        case PLY_FLOAT: case PLY_DOUBLE: case PLY_FLOAT32: case PLY_FLOAT64: {
            char* stop = nullptr;
            // strtod also accepts "nan" and "inf".
            double d = std::strtod(text, &stop);
            // C stops before the '#' or '$' of Microsoft's spellings of values that are not finite.
            if (stop < text + word.size() && (*stop == '#' || *stop == '$'))
                readMsvcNonFinite(text, text + word.size(), &d);
            *value = fromDouble(d);
            return true;
        }
        default:
            // The caller reports the bad type.
            return false;
    }
}

bool get_binary_item(PlyFile& file, int type, PlyValue* value) {
    const int size = plyTypeSize(type);
    // Types are checked at header time, so a size of 0 comes only from a type that was never
    // validated.
    if (size == 0) return file.fail("get_binary_item: bad type = " + std::to_string(type));
    unsigned char bytes[8];
    if (!file.stream->read(bytes, size)) return file.fail("PLY ERROR: fread() failed -- aborting.");
    // Big-endian bytes are reversed, and little-endian ones are copied as they stand, the host
    // order being taken as little-endian.
    if (file.fileType == PLY_BINARY_BE) std::reverse(bytes, bytes + size);
    switch (type) {
        // Each value is copied out of the byte array with memcpy, so neither alignment nor
        // aliasing rules are broken.
        case PLY_CHAR: case PLY_INT8: { int8_t v; std::memcpy(&v, bytes, 1); *value = fromInt(v); break; }
        case PLY_SHORT: case PLY_INT16: { int16_t v; std::memcpy(&v, bytes, 2); *value = fromInt(v); break; }
        case PLY_INT: case PLY_INT32: { int32_t v; std::memcpy(&v, bytes, 4); *value = fromInt(v); break; }
        case PLY_UCHAR: case PLY_UINT8: { uint8_t v; std::memcpy(&v, bytes, 1); *value = fromUnsigned(v); break; }
        case PLY_USHORT: case PLY_UINT16: { uint16_t v; std::memcpy(&v, bytes, 2); *value = fromUnsigned(v); break; }
        case PLY_UINT: case PLY_UINT32: { uint32_t v; std::memcpy(&v, bytes, 4); *value = fromUnsigned(v); break; }
        case PLY_FLOAT: case PLY_FLOAT32: { float v; std::memcpy(&v, bytes, 4); *value = fromDouble(v); break; }
        case PLY_DOUBLE: case PLY_FLOAT64: { double v; std::memcpy(&v, bytes, 8); *value = fromDouble(v); break; }
        default: return file.fail("get_binary_item: bad type = " + std::to_string(type));
    }
    return true;
}

bool store_item(void* field, int type, const PlyValue& value, bool unitToByte) {
    switch (type) {
        // Narrowing keeps the low bits, so 300 stored as int8 becomes 44.
        case PLY_CHAR: case PLY_INT8: { int8_t v = static_cast<int8_t>(value.i); std::memcpy(field, &v, 1); return true; }
        case PLY_SHORT: case PLY_INT16: { int16_t v = static_cast<int16_t>(value.i); std::memcpy(field, &v, 2); return true; }
        case PLY_INT: case PLY_INT32: {
            // Saturated, not wrapped: a vertex index past the int range must stay out of range.
            const int32_t v = static_cast<int32_t>(
                std::clamp<int64_t>(value.i, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
            std::memcpy(field, &v, 4);
            return true;
        }
        case PLY_UCHAR: case PLY_UINT8: {
            uint8_t v = static_cast<uint8_t>(value.u);
            // Here value.d is the fraction from storedValue. 0.5 times 255 gives 127.5, which
            // rounds to 128, values below 0 or above 1 are clamped, and NaN gives 0.
            if (unitToByte) {
                const double scaled = std::isnan(value.d) ? 0.0 : std::clamp(value.d * 255.0, 0.0, 255.0);
                v = static_cast<uint8_t>(std::lround(scaled));
            }
            std::memcpy(field, &v, 1);
            return true;
        }
        // The unsigned types take the low bits of u, so 70000 stored as uint16 becomes 4464.
        case PLY_USHORT: case PLY_UINT16: { uint16_t v = static_cast<uint16_t>(value.u); std::memcpy(field, &v, 2); return true; }
        case PLY_UINT: case PLY_UINT32: { uint32_t v = static_cast<uint32_t>(value.u); std::memcpy(field, &v, 4); return true; }
        case PLY_FLOAT: case PLY_FLOAT32: { float v = static_cast<float>(value.d); std::memcpy(field, &v, 4); return true; }
        case PLY_DOUBLE: case PLY_FLOAT64: { double v = value.d; std::memcpy(field, &v, 8); return true; }
        default: return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Instances

namespace {

// The value a colour channel of an integer type has at full intensity: the type's largest value
// (for signed types their positive one, so negative channels are 0). Floating channels are 0..1.
double colourFullScale(int type) {
    // A uchar channel at 255 and a ushort channel at 65535 both reach 1.0.
    switch (type) {
        case PLY_CHAR: case PLY_INT8: return std::numeric_limits<int8_t>::max();
        case PLY_SHORT: case PLY_INT16: return std::numeric_limits<int16_t>::max();
        case PLY_INT: case PLY_INT32: return std::numeric_limits<int32_t>::max();
        case PLY_UCHAR: case PLY_UINT8: return std::numeric_limits<uint8_t>::max();
        case PLY_USHORT: case PLY_UINT16: return std::numeric_limits<uint16_t>::max();
        case PLY_UINT: case PLY_UINT32: return std::numeric_limits<uint32_t>::max();
        default: return 1.0;
    }
}

// What is stored of a value: a colour channel as its fraction of full intensity, others as read.
PlyValue storedValue(const PlyProperty& p, const PlyValue& value) {
    // Only kept colour properties carry unitToByte. Example: an int8 channel of -5 gives a
    // negative fraction, which store_item clamps to 0.
    return p.unitToByte ? fromDouble(value.d / colourFullScale(p.externalType)) : value;
}

// Stores a value of a stored property into the record; values of other properties are dropped.
bool storeField(PlyFile& file, uint8_t* record, size_t offset, int type, const PlyValue& value, bool unitToByte) {
    // The only failure is a type that store_item does not handle.
    if (!store_item(record + offset, type, value, unitToByte))
        return file.fail("store_item: bad type = " + std::to_string(type));
    return true;
}

// Checks a list's item count against what the file can still hold.
bool checkListCount(PlyFile& file, const PlyProperty& p, const PlyValue& count, uint64_t itemsLeft,
                    uint64_t* items) {
    // i and d are both tested because u of a negative value wraps to a huge number.
    if (count.i < 0 || count.d < 0) return file.fail("ply: negative list count in property " + p.name);
    // itemsLeft is the words left on an ASCII line or the items that fit in the remaining binary
    // bytes. "3 1 2" for a list gives a count of 3 with only 2 words left, so the read fails.
    if (count.u > itemsLeft)
        return file.fail("ply: list count " + std::to_string(count.u) + " of property " + p.name +
                         " exceeds what the file holds");
    *items = count.u;
    return true;
}

uint8_t* prepareListItems(PlyFile& file, size_t property, int internalType, uint64_t items) {
    auto& buffer = file.listItems[property];
    // One buffer per property position, refilled on every instance. Items from the previous
    // instance read at that position are lost, so the caller copies them before the next read.
    buffer.assign(static_cast<size_t>(items) * plyTypeSize(internalType), 0);
    return buffer.data();
}

void storeListPointer(uint8_t* record, int offset, uint8_t* items, uint64_t count) {
    // An empty list stores a null pointer. memcpy writes it because the offset need not be aligned
    // for a pointer.
    void* ptr = count ? items : nullptr;
    std::memcpy(record + offset, &ptr, sizeof(ptr));
}

}  // namespace

// The format line of the header decides which reader serves every element.
bool ply_get_element(PlyFile& file, void* record) {
    return file.fileType == PLY_ASCII ? ply_get_element_ascii(file, record) : ply_get_element_binary(file, record);
}

// One line per instance. Words left over after the last property are ignored.
bool ply_get_element_ascii(PlyFile& file, void* record) {
    if (file.failed) return false;
    if (file.current < 0) return file.fail("ply: no element to read");
    PlyElement& e = file.elements[file.current];
    file.listItems.resize(e.properties.size());
    if (!ply_read_words(*file.stream, file.line, file.words))
        return file.fail("ply_get_element: unexpected end of file");
    auto* out = static_cast<uint8_t*>(record);
    size_t w = 0;
    const auto nextWord = [&](std::string_view* word) {
        if (w >= file.words.size()) return file.fail("ply_get_element: too few values in line");
        *word = file.words[w++];
        return true;
    };
    for (size_t i = 0; i < e.properties.size(); ++i) {
        const PlyProperty& p = e.properties[i];
        // A null record reads the instance through without keeping anything, as skipElementAt
        // does.
        const bool store = e.store[i] && out;
        std::string_view word;
        PlyValue value;
        if (!p.isList) {
            if (!nextWord(&word)) return false;
            if (!get_ascii_item(word, p.externalType, &value))
                return file.fail("get_ascii_item: bad type = " + std::to_string(p.externalType));
            if (store && !storeField(file, out, p.offset, p.internalType, storedValue(p, value), p.unitToByte))
                return false;
            continue;
        }
        PlyValue countValue;
        if (!nextWord(&word)) return false;
        if (!get_ascii_item(word, p.countExternalType, &countValue))
            return file.fail("get_ascii_item: bad type = " + std::to_string(p.countExternalType));
        uint64_t count = 0;
        // The list's items must already be on this line, since a list never continues onto the
        // next one.
        if (!checkListCount(file, p, countValue, file.words.size() - w, &count)) return false;
        if (!store) {
            // A list that is not kept only advances past its words.
            w += static_cast<size_t>(count);
            continue;
        }
        // The count is stored with its own internal type and is never scaled as a colour.
        if (!storeField(file, out, p.countOffset, p.countInternalType, countValue, false)) return false;
        uint8_t* items = prepareListItems(file, i, p.internalType, count);
        const int itemSize = plyTypeSize(p.internalType);
        for (uint64_t k = 0; k < count; ++k) {
            word = file.words[w++];
            if (!get_ascii_item(word, p.externalType, &value))
                return file.fail("get_ascii_item: bad type = " + std::to_string(p.externalType));
            if (!storeField(file, items, static_cast<size_t>(k) * itemSize, p.internalType, storedValue(p, value),
                            p.unitToByte))
                return false;
        }
        storeListPointer(out, p.offset, items, count);
    }
    return true;
}

// Reads the properties in header order. Bytes of properties that are not kept are skipped and
// never converted.
bool ply_get_element_binary(PlyFile& file, void* record) {
    if (file.failed) return false;
    if (file.current < 0) return file.fail("ply: no element to read");
    PlyElement& e = file.elements[file.current];
    file.listItems.resize(e.properties.size());
    auto* out = static_cast<uint8_t*>(record);
    for (size_t i = 0; i < e.properties.size(); ++i) {
        const PlyProperty& p = e.properties[i];
        const bool store = e.store[i] && out;
        PlyValue value;
        if (!p.isList) {
            if (!store) {
                // A scalar that is not kept costs only its size in the stream.
                if (!file.stream->skip(plyTypeSize(p.externalType)))
                    return file.fail("PLY ERROR: fread() failed -- aborting.");
                continue;
            }
            if (!get_binary_item(file, p.externalType, &value)) return false;
            if (!storeField(file, out, p.offset, p.internalType, storedValue(p, value), p.unitToByte)) return false;
            continue;
        }
        PlyValue countValue;
        if (!get_binary_item(file, p.countExternalType, &countValue)) return false;
        // Never 0 here, because the header accepts only valid types.
        const uint64_t itemSize = plyTypeSize(p.externalType);
        uint64_t count = 0;
        // With 100 bytes left and int items, at most 25 items are allowed.
        if (!checkListCount(file, p, countValue, file.stream->remaining() / itemSize, &count)) return false;
        if (!store) {
            // count is at most remaining / itemSize, so the product cannot overflow.
            if (!file.stream->skip(count * itemSize)) return file.fail("PLY ERROR: fread() failed -- aborting.");
            continue;
        }
        if (!storeField(file, out, p.countOffset, p.countInternalType, countValue, false)) return false;
        uint8_t* items = prepareListItems(file, i, p.internalType, count);
        const int internalSize = plyTypeSize(p.internalType);
        for (uint64_t k = 0; k < count; ++k) {
            if (!get_binary_item(file, p.externalType, &value)) return false;
            if (!storeField(file, items, static_cast<size_t>(k) * internalSize, p.internalType, storedValue(p, value),
                            p.unitToByte))
                return false;
        }
        storeListPointer(out, p.offset, items, count);
    }
    return true;
}

// Sets current before the fit check, which reads the element's layout from it.
static bool skipElementAt(PlyFile& file, int index) {
    file.current = index;
    if (!ply_element_fits(file)) return false;
    // Nobody reads these instances: they are read through without being kept.
    const int64_t count = file.elements[index].count;
    for (int64_t k = 0; k < count; ++k)
        if (!ply_get_element(file, nullptr)) return false;
    return true;
}

// The first element of that name is read through, even when a later one has the same name.
bool ply_get_other_element(PlyFile& file, std::string_view element) {
    if (file.failed) return false;
    const int index = findElementIndex(file, element);
    if (index < 0) return file.fail("ply_get_other_element: can't find element '" + std::string(element) + "'");
    return skipElementAt(file, index);
}

// ---------------------------------------------------------------------------------------------
// Tables and the whole read

namespace {

// findPropertyIn takes only the internal type, offsets and unitToByte from a request, and the
// file's own external type stays.
PlyProperty scalar(const char* name, int type, size_t offset, bool unitToByte = false) {
    PlyProperty p;
    p.name = name;
    p.externalType = type;
    p.internalType = type;
    p.offset = static_cast<int>(offset);
    p.unitToByte = unitToByte;
    return p;
}

}  // namespace

// Built once per Real and returned by reference. Position and value take Real's precision, and
// colours are uchar fractions scaled by unitToByte.
template <class Real>
const std::vector<PlyProperty>& plyColorAndValueVertexProperties() {
    using V = PlyColorAndValueVertex<Real>;
    constexpr int real = sizeof(Real) == sizeof(double) ? PLY_DOUBLE : PLY_FLOAT;
    static const std::vector<PlyProperty> table = {
        scalar("x", real, offsetof(V, point) + 0 * sizeof(Real)),
        scalar("y", real, offsetof(V, point) + 1 * sizeof(Real)),
        scalar("z", real, offsetof(V, point) + 2 * sizeof(Real)),
        scalar("value", real, offsetof(V, value)),
        scalar("red", PLY_UCHAR, offsetof(V, color) + 0, true),
        scalar("green", PLY_UCHAR, offsetof(V, color) + 1, true),
        scalar("blue", PLY_UCHAR, offsetof(V, color) + 2, true),
        scalar("r", PLY_UCHAR, offsetof(V, color) + 0, true),
        scalar("g", PLY_UCHAR, offsetof(V, color) + 1, true),
        scalar("b", PLY_UCHAR, offsetof(V, color) + 2, true),
    };
    return table;
}

// Explicit instantiations, so the template body defined here serves float and double callers.
template const std::vector<PlyProperty>& plyColorAndValueVertexProperties<float>();
template const std::vector<PlyProperty>& plyColorAndValueVertexProperties<double>();

// Single-precision records, whose offsets step by a float's 4 bytes.
const std::vector<PlyProperty>& plyValuedVertexProperties() {
    using V = PlyValuedVertex;
    static const std::vector<PlyProperty> table = {
        scalar("x", PLY_FLOAT, offsetof(V, point) + 0),
        scalar("y", PLY_FLOAT, offsetof(V, point) + 4),
        scalar("z", PLY_FLOAT, offsetof(V, point) + 8),
        scalar("value", PLY_FLOAT, offsetof(V, value)),
    };
    return table;
}

// Built once and shared. Callers copy it and change only the list name.
const std::vector<PlyProperty>& plyFaceProperties() {
    static const std::vector<PlyProperty> table = [] {
        PlyProperty p;
        p.name = "vertex_indices";
        p.externalType = PLY_INT;
        p.internalType = PLY_INT;
        p.offset = static_cast<int>(offsetof(PlyFace, vertices));
        p.isList = true;
        p.countExternalType = PLY_UCHAR;
        // The count is stored as an unsigned int in nr_vertices, whatever type the file gives it.
        p.countInternalType = PLY_UINT;
        p.countOffset = static_cast<int>(offsetof(PlyFace, nr_vertices));
        return std::vector<PlyProperty>{p};
    }();
    return table;
}

bool readPlyVerticesAndFacesRaw(PlyFile& file, size_t recordSize, const std::vector<PlyProperty>& vertexTable,
                                void* (*allocate)(void* context, int64_t count), void* context,
                                PlyPolygonList& polygons, int* fileType, std::vector<std::string>* comments) {
    polygons.clear();
    for (const auto& p : vertexTable) {
        // Each property must end inside the record: a double at offset 36 of a 40-byte record ends
        // at 44 and is rejected.
        const int end = p.offset + plyTypeSize(p.internalType);
        if (p.isList || p.offset < 0 || end > static_cast<int>(recordSize)) {
            return file.fail("ply vertex table does not fit its record: " + p.name);
        }
    }
    // A failure earlier on this file also stops the read here.
    if (file.failed) return false;
    if (fileType) *fileType = file.fileType;
    if (comments) *comments = file.comments;

    // Elements are read in header order and by position, so that a name given twice cannot make
    // one element be read with the layout of another.
    for (int index = 0; index < static_cast<int>(file.elements.size()); ++index) {
        const std::string name = file.elements[index].name;
        const int64_t count = file.elements[index].count;
        if (name == "vertex") {
            // Vertex properties the file lacks are not matched, so their record bytes stay as
            // allocate left them.
            for (const auto& p : vertexTable) findPropertyIn(file, index, p);
            file.current = index;
            if (!ply_element_fits(file)) return false;
            // allocate gets the instance count, which may be 0, and returns room for count records
            // of recordSize bytes each.
            auto* records = static_cast<uint8_t*>(allocate(context, count));
            for (int64_t k = 0; k < count; ++k)
                if (!ply_get_element(file, records + k * recordSize)) return false;
        } else if (name == "face") {
            // Common writers name the list "vertex_index"; the first name found is read.
            for (const char* listName : {"vertex_indices", "vertex_index"}) {
                PlyProperty list = plyFaceProperties().front();
                list.name = listName;
                // When both names are present, only "vertex_indices" is kept, and the other list
                // is read through.
                if (findPropertyIn(file, index, list)) break;
            }
            file.current = index;
            if (!ply_element_fits(file)) return false;
            // A second "face" element replaces the polygons of the first.
            polygons.clear();
            polygons.offsets.reserve(static_cast<size_t>(count) + 1);
            for (int64_t k = 0; k < count; ++k) {
                PlyFace face;
                if (!ply_get_element(file, &face)) return false;
                // A list with no items leaves a null pointer and adds no corners.
                if (face.vertices)
                    polygons.indices.insert(polygons.indices.end(), face.vertices, face.vertices + face.nr_vertices);
                // Appends where this face's corners end in indices, so an empty face still has its
                // entry.
                polygons.offsets.push_back(polygons.indices.size());
            }
        } else if (!skipElementAt(file, index)) {
            return false;
        }
    }
    return true;
}


bool readPlyVerticesAndFacesRaw(const std::string& path, size_t recordSize, const std::vector<PlyProperty>& vertexTable,
                                void* (*allocate)(void* context, int64_t count), void* context,
                                PlyPolygonList& polygons, int* fileType, std::vector<std::string>* comments) {
    polygons.clear();
    // The PlyFile, with its stream and FILE, is released on return, so the file is closed whether
    // the read succeeds or fails.
    std::unique_ptr<PlyFile> file = ply_open_for_reading(path);
    if (!file) return false;
    return readPlyVerticesAndFacesRaw(*file, recordSize, vertexTable, allocate, context, polygons, fileType, comments);
}

}  // namespace PELK
