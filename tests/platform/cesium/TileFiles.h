#pragma once
// Readers for the files the tile writer produces, written from the published formats so the tests
// check the bytes independently of the writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel_test {

struct B3dmFile {
    uint32_t version = 0, byteLength = 0;
    uint32_t featureJsonLength = 0, featureBinLength = 0, batchJsonLength = 0, batchBinLength = 0;
    std::string featureJsonText;  // with its padding
    nlohmann::json featureTable;
    size_t glbOffset = 0;
    std::string glb;
};

struct GlbFile {
    uint32_t version = 0, length = 0;
    uint32_t jsonLength = 0, binLength = 0;
    std::string jsonText;  // with its padding
    nlohmann::json doc;
    std::string bin;
};

// Parses the file; on a layout fault returns false with the reason in `why`.
bool parseB3dm(const std::string& bytes, B3dmFile& out, std::string& why);
bool parseGlb(const std::string& bytes, GlbFile& out, std::string& why);

// Accessor data of a glb as doubles (float components) or indices (unsigned components).
std::vector<double> readFloats(const GlbFile& glb, int accessor);
std::vector<uint32_t> readIndices(const GlbFile& glb, int accessor);
// Bytes of an image's buffer view.
std::string imageBytes(const GlbFile& glb, int image);

// The b3dm with the glTF JSON of its glb changed by `edit`, packed again into `out` (BIN chunk and
// tables as they were). False with the reason in `why` when the b3dm does not parse.
bool editGltf(const std::string& b3dm, const std::function<void(nlohmann::json&)>& edit, std::string& out,
              std::string& why);

// Runs tools/validate-glb.js on the files; returns its parsed report (file -> report), or null with
// the reason in `why` when the validator cannot run.
nlohmann::json validateGlb(const std::vector<std::filesystem::path>& files, std::string& why);

}  // namespace vantrel_test
