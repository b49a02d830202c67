#pragma once
// Reader of PLY files (ASCII, binary big- and little-endian) into caller records laid out by
// property tables. Hostile files are expected: every count, list length and value type read from
// a file is checked against what is left of the file; a problem is logged once as an ERROR line
// naming the file and every later read returns false. Nothing here ends the process.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace PELK {

// Value types by the number the descriptions store (0: a type name the reader does not know).
enum PlyType : int {
    PLY_INVALID = 0,
    PLY_CHAR, PLY_SHORT, PLY_INT, PLY_UCHAR, PLY_USHORT, PLY_UINT, PLY_FLOAT, PLY_DOUBLE,
    PLY_INT8, PLY_UINT8, PLY_INT16, PLY_UINT16, PLY_INT32, PLY_UINT32, PLY_FLOAT32, PLY_FLOAT64,
    PLY_TYPE_COUNT
};

enum PlyFileType : int { PLY_ASCII = 1, PLY_BINARY_BE = 2, PLY_BINARY_LE = 3 };

int plyTypeSize(int type);          // 0 for unknown types
int plyTypeFromName(std::string_view name);  // 0 for unknown names

struct PlyProperty {
    std::string name;
    int externalType = PLY_INVALID;  // in the file
    int internalType = PLY_INVALID;  // in the caller's record
    int offset = 0;                  // of the value, or of the list's items pointer
    bool isList = false;
    int countExternalType = PLY_INVALID;
    int countInternalType = PLY_INVALID;
    int countOffset = 0;
    // Colour channels: the value is taken as a fraction of full intensity (floating values as
    // they are; integers of their type's largest value, signed ones of the positive one) and
    // stored into a byte field as 0..255, rounded and clamped.
    bool unitToByte = false;
};

struct PlyElement {
    std::string name;
    int64_t count = 0;
    std::vector<PlyProperty> properties;  // header order
    std::vector<bool> store;              // set for the properties a caller asked for
};

// One value as the three forms the conversions work from.
struct PlyValue {
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
};

// Buffered reading of a C stream that knows how many bytes are left.
class PlyStream {
public:
    PlyStream(FILE* fp, bool owned);
    ~PlyStream();
    PlyStream(const PlyStream&) = delete;
    PlyStream& operator=(const PlyStream&) = delete;

    bool valid() const { return fp_ != nullptr && sizeKnown_; }
    bool read(void* dst, size_t n);  // false when fewer than n bytes are left
    bool skip(uint64_t n);
    // The next line without its newline; false at the end of the file when nothing is left. A
    // line longer than maxLength ends after maxLength + 1 characters, with lineTooLong set; the
    // rest of it is the next line.
    bool readLine(std::string& line, size_t maxLength = SIZE_MAX);
    bool lineTooLong() const { return lineTooLong_; }
    uint64_t remaining() const { return size_ > consumed_ ? size_ - consumed_ : 0; }

private:
    bool refill();

    FILE* fp_;
    bool owned_;
    bool sizeKnown_ = false;
    uint64_t size_ = 0;
    uint64_t consumed_ = 0;
    uint64_t fetched_ = 0;
    bool lineTooLong_ = false;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

// One open PLY file: its header and the state of reading its elements in header order.
struct PlyFile {
    std::string path;  // for messages
    std::unique_ptr<PlyStream> stream;
    int fileType = 0;
    std::vector<PlyElement> elements;
    std::vector<std::string> comments;
    std::vector<std::string> objInfo;
    int current = -1;  // element being read
    bool failed = false;

    // Items of the list properties of the instance read last; a record's list pointer points
    // here and stays valid until the next instance is read.
    std::vector<std::vector<uint8_t>> listItems;
    std::string line;                    // ASCII instance being read
    std::vector<std::string_view> words;  // its words

    // Logs the problem once as an ERROR line with the file's path; always false.
    bool fail(const std::string& message);
};

// Opens path for reading, with ".ply" appended unless the path already ends in ".ply" (any
// case), and reads its header. Null when the file can't be opened, is not a regular file (a pipe
// or a device) or has no valid PLY header.
std::unique_ptr<PlyFile> ply_open_for_reading(const std::string& path);
// Reads the header of an open stream; `name` is used in messages. Takes ownership of fp when
// `owned` is set.
std::unique_ptr<PlyFile> ply_read_header(FILE* fp, const std::string& name, bool owned);

// Splits the next line into words (tabs and carriage returns count as blanks). False at the end
// of the stream. Lines are cut as PlyStream::readLine cuts them.
bool ply_read_words(PlyStream& stream, std::string& line, std::vector<std::string_view>& words,
                    size_t maxLength = SIZE_MAX);

// Header bounds: a file whose header has a longer line, or more lines, is refused (ERROR) rather
// than read into memory without end.
constexpr size_t kPlyMaxHeaderLineLength = 16384;
constexpr size_t kPlyMaxHeaderLines = 4096;

const PlyElement* ply_describe_element(const PlyFile& file, std::string_view element);
// Asks for a property of an element: when the element has a property of that name and of the
// same kind (scalar or list), the requested record layout is taken over, the property is marked
// stored, the element becomes current and 1 is returned; otherwise 0.
int ply_find_property(PlyFile& file, std::string_view element, const PlyProperty& requested);
// Makes an element current without asking for a property; false when the header lacks it.
bool ply_select_element(PlyFile& file, std::string_view element);
// Whether the current element's instance count can be held by what is left of the file (each
// instance needs at least its fixed-size values, or one word per value in ASCII). Logs otherwise.
bool ply_element_fits(PlyFile& file);

// Reads the next instance of the current element into record (fields by the offsets taken over
// by ply_find_property; values nobody asked for are read and dropped).
bool ply_get_element(PlyFile& file, void* record);
bool ply_get_element_ascii(PlyFile& file, void* record);
bool ply_get_element_binary(PlyFile& file, void* record);
// Reads every instance of an element nobody asked for, so that the file can be read on.
bool ply_get_other_element(PlyFile& file, std::string_view element);

bool get_ascii_item(std::string_view word, int type, PlyValue* value);
bool get_binary_item(PlyFile& file, int type, PlyValue* value);
// Writes one value into a record field of the given type; false for an unknown type.
bool store_item(void* field, int type, const PlyValue& value, bool unitToByte = false);

// Polygons of a face element, back to back: polygon i has the corners
// indices[offsets[i]] .. indices[offsets[i + 1] - 1].
struct PlyPolygonList {
    std::vector<int> indices;
    std::vector<uint64_t> offsets{0};
    size_t size() const { return offsets.size() - 1; }
    void clear() {
        indices.clear();
        offsets.assign(1, 0);
    }
};

// Vertex records of the readers. Field order and offsets follow the property tables below.
template <class Real>
struct PlyColorAndValueVertex {
    Real point[3] = {0, 0, 0};
    unsigned char color[3] = {0, 0, 0};
    Real value = 0;
};
static_assert(sizeof(PlyColorAndValueVertex<float>) == 20, "record layout of the coloured vertex");

struct PlyValuedVertex {
    float point[3] = {0, 0, 0};
    float value = 0;
};

// The face record: corner count and the corner indices (valid until the next instance).
struct PlyFace {
    uint32_t nr_vertices = 0;
    int* vertices = nullptr;
};

// Property tables: coloured vertex (x, y, z, value, red, green, blue, r, g, b, in this order; of
// PlyColorAndValueVertex<Real>, Real float or double), valued vertex (x, y, z, value) and face
// ("vertex_indices", a list of int with a 32-bit count so that polygons of more than 255 corners
// keep their corners).
template <class Real = float>
const std::vector<PlyProperty>& plyColorAndValueVertexProperties();
const std::vector<PlyProperty>& plyValuedVertexProperties();
const std::vector<PlyProperty>& plyFaceProperties();

// Reads the vertices (into records of recordSize bytes laid out by vertexTable, allocated by
// `allocate`) and the faces of a file. fileType and comments may be null.
bool readPlyVerticesAndFacesRaw(const std::string& path, size_t recordSize,
                                const std::vector<PlyProperty>& vertexTable,
                                void* (*allocate)(void* context, int64_t count), void* context,
                                PlyPolygonList& polygons, int* fileType, std::vector<std::string>* comments);

bool readPlyVerticesAndFacesRaw(PlyFile& file, size_t recordSize, const std::vector<PlyProperty>& vertexTable,
                                void* (*allocate)(void* context, int64_t count), void* context,
                                PlyPolygonList& polygons, int* fileType, std::vector<std::string>* comments);

// Source is a path (opened by the opening rule) or a PlyFile whose header has been read.
template <class Vertex, class Source>
bool readPlyVerticesAndFaces(Source&& source, std::vector<Vertex>& vertices, PlyPolygonList& polygons,
                             const std::vector<PlyProperty>& vertexTable, int* fileType = nullptr,
                             std::vector<std::string>* comments = nullptr) {
    static_assert(std::is_trivially_copyable<Vertex>::value, "records are filled byte-wise");
    vertices.clear();
    auto allocate = [](void* context, int64_t count) -> void* {
        auto& list = *static_cast<std::vector<Vertex>*>(context);
        list.assign(static_cast<size_t>(count), Vertex{});
        return list.data();
    };
    return readPlyVerticesAndFacesRaw(source, sizeof(Vertex), vertexTable, allocate, &vertices, polygons, fileType,
                                      comments);
}

}  // namespace PELK
