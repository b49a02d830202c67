#pragma once
// The text of an OBJ file on its way to tinyobjloader. The loader reads a face index with atoi,
// which wraps an index beyond the int range onto a valid element, and it reads a coordinate
// written as "nan" or "inf" as 0. This filter hands the text on line by line (lines end at LF, CR
// or CR LF, as the loader splits them; each is handed on with LF) with every face index beyond
// the int range written as an index past any list and without the byte-order mark a file may
// start with, and notes the vertices whose position is written as a value that is not finite.
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace PELK {

class ObjTextFilter : public std::streambuf {
public:
    // The index a face index beyond the int range becomes: out of range for any list the loader
    // can hold.
    static constexpr const char* indexPastAnyList = "2147483647";

    explicit ObjTextFilter(std::streambuf& source) : source_(source), in_(1 << 16) {}

    // One flag per vertex ("v") line handed on so far, in file order: set when its x, y or z is
    // written as a value that is not finite.
    const std::vector<bool>& nonFiniteVertices() const { return nonFinite_; }

protected:
    int_type underflow() override;

private:
    bool fill();
    void handOn(const char* begin, const char* end);
    void checkVertex(const char* p, const char* end);
    void findWrappedIndices(const char* line, const char* p, const char* end);

    std::streambuf& source_;
    std::vector<char> in_;  // read from the source, not yet split
    size_t inBegin_ = 0;
    size_t inEnd_ = 0;
    bool crInRead_ = false;  // lines may end at a CR as well as at a LF
    bool skipLf_ = false;  // the last line ended at a CR, which a LF may follow
    bool atStart_ = true;  // no line handed on yet
    std::string line_;     // a line split across two reads
    std::string out_;      // lines handed on
    std::vector<std::pair<size_t, size_t>> wrapped_;  // in the line being handed on: [first, last)
    std::vector<bool> nonFinite_;
};

}  // namespace PELK
