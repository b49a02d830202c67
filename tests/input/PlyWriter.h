#pragma once
// Writes PLY files for the tests, independently of the parser under test: the same element data
// as ASCII, binary little-endian or binary big-endian.
#include <string>
#include <vector>

namespace vantrel_test {

struct PlyTestProperty {
    std::string name;
    std::string type;  // PLY type name of the value (of the items for a list)
    bool list = false;
    std::string countType = "uchar";
};

struct PlyTestElement {
    std::string name;
    std::vector<PlyTestProperty> properties;
    // Per instance, per property: one value for a scalar, the items for a list.
    std::vector<std::vector<std::vector<double>>> rows;
};

enum class PlyTestFormat { Ascii, BinaryLittleEndian, BinaryBigEndian };

std::string writePly(const std::vector<PlyTestElement>& elements, PlyTestFormat format, bool crlf = false);

}  // namespace vantrel_test
