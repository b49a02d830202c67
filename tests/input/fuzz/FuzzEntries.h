#pragma once
// Entry points of the fuzz targets, shared with the unit test that replays the crash fixtures.
#include <cstddef>
#include <cstdint>

namespace vantrel_fuzz {

// Quiets the log so that the fuzzer's own output stays readable.
void quietLog();
// Parses the bytes as a PLY file and, when that succeeds, checks and triangulates its faces.
int fuzzPly(const uint8_t* data, size_t size);
// Loads the bytes as an OBJ file ("f.obj"), optionally followed by "\n#MTL\n" and the text of
// its MTL file ("m.mtl"), and checks the meshes made from it.
int fuzzObj(const uint8_t* data, size_t size);

}  // namespace vantrel_fuzz
