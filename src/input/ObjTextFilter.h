#pragma once
// The text of an OBJ file on its way to tinyobjloader. The loader reads a face index with atoi,
// which wraps an index beyond the int range onto a valid element, and it reads a coordinate
// written as "nan" or "inf" as 0. This filter hands the text on line by line (lines end at LF, CR
// or CR LF, as the loader splits them; each is handed on with LF) with every face index beyond
// the int range written as an index past any list, and notes the vertices whose position is
// written as a value that is not finite.
#include <streambuf>
#include <string>
#include <vector>

namespace PELK {

class ObjTextFilter : public std::streambuf {
public:
    // The index a face index beyond the int range becomes: out of range for any list the loader
    // can hold.
    static constexpr const char* indexPastAnyList = "2147483647";

    explicit ObjTextFilter(std::streambuf& source) : source_(source) {}

    // One flag per vertex ("v") line handed on so far, in file order: set when its x, y or z is
    // written as a value that is not finite.
    const std::vector<bool>& nonFiniteVertices() const { return nonFinite_; }

protected:
    int_type underflow() override;

private:
    bool readLine();
    void checkVertex(size_t at);
    void checkFace(size_t at);

    std::streambuf& source_;
    std::string line_;
    std::vector<bool> nonFinite_;
};

}  // namespace PELK
