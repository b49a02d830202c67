/*
 * Builds the bytes of a PLY file from in-memory element descriptions, in ASCII or either binary
 * byte order. writePly emits the header from each element's name, row count and properties, then
 * writes the body row by row. Binary values go through putValue and put, and ASCII values through
 * asciiValue.
 */
#include "PlyWriter.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace vantrel_test {

namespace {

// Copies the value's in-memory bytes, appending them reversed for big-endian output and in order
// otherwise.
template <class T>
void put(std::string& out, T value, bool bigEndian) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (bigEndian)
        for (size_t i = 0; i < sizeof(T); ++i) out.push_back(bytes[sizeof(T) - 1 - i]);
    else
        out.append(bytes, sizeof(T));
}

// Narrows the double to the named type with static_cast. Both PLY spellings of each type are
// accepted, and any other name throws.
void putValue(std::string& out, const std::string& type, double v, bool bigEndian) {
    if (type == "char" || type == "int8") put<int8_t>(out, static_cast<int8_t>(v), bigEndian);
    else if (type == "uchar" || type == "uint8") put<uint8_t>(out, static_cast<uint8_t>(v), bigEndian);
    else if (type == "short" || type == "int16") put<int16_t>(out, static_cast<int16_t>(v), bigEndian);
    else if (type == "ushort" || type == "uint16") put<uint16_t>(out, static_cast<uint16_t>(v), bigEndian);
    else if (type == "int" || type == "int32") put<int32_t>(out, static_cast<int32_t>(v), bigEndian);
    else if (type == "uint" || type == "uint32") put<uint32_t>(out, static_cast<uint32_t>(v), bigEndian);
    else if (type == "float" || type == "float32") put<float>(out, static_cast<float>(v), bigEndian);
    else if (type == "double" || type == "float64") put<double>(out, v, bigEndian);
    else throw std::runtime_error("writePly: unknown type " + type);
}

// Floating types print with 17 significant digits so a double reads back unchanged. Integer types
// are truncated toward zero through long long, so 4294967297 keeps all its digits.
std::string asciiValue(const std::string& type, double v) {
    std::ostringstream s;
    s.precision(17);
    if (type.find("float") != std::string::npos || type == "double") s << v;
    else s << static_cast<long long>(v);
    return s.str();
}

}  // namespace

std::string writePly(const std::vector<PlyTestElement>& elements, PlyTestFormat format, bool crlf) {
    const std::string nl = crlf ? "\r\n" : "\n";
    std::string out = "ply" + nl;
    out += std::string("format ") +
           (format == PlyTestFormat::Ascii ? "ascii" :
            format == PlyTestFormat::BinaryLittleEndian ? "binary_little_endian" : "binary_big_endian") +
           " 1.0" + nl;
    // Always written; expectSample checks for exactly this comment.
    out += "comment written by the test" + nl;
    for (const auto& e : elements) {
        out += "element " + e.name + " " + std::to_string(e.rows.size()) + nl;
        for (const auto& p : e.properties)
            out += p.list ? "property list " + p.countType + " " + p.type + " " + p.name + nl
                          : "property " + p.type + " " + p.name + nl;
    }
    out += "end_header" + nl;
    const bool big = format == PlyTestFormat::BinaryBigEndian;
    for (const auto& e : elements) {
        for (const auto& row : e.rows) {
            std::string line;
            for (size_t i = 0; i < e.properties.size(); ++i) {
                const auto& p = e.properties[i];
                // at throws if a row has fewer value vectors than the element has properties.
                const auto& values = row.at(i);
                if (format == PlyTestFormat::Ascii) {
                    // A list writes its count first, while a scalar writes every value in its
                    // vector.
                    if (p.list) line += std::to_string(values.size()) + " ";
                    for (double v : values) line += asciiValue(p.type, v) + " ";
                } else {
                    if (p.list) putValue(out, p.countType, static_cast<double>(values.size()), big);
                    for (double v : values) putValue(out, p.type, v, big);
                }
            }
            // Each ASCII row keeps a trailing space before its line ending.
            if (format == PlyTestFormat::Ascii) out += line + nl;
        }
    }
    return out;
}

}  // namespace vantrel_test
