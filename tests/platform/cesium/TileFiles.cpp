/*
 * Reads b3dm and glb bytes back into structs, checking each header length and alignment rule in
 * turn, so a test can inspect the feature table, glTF JSON and BIN chunk a writer produced.
 * parseB3dm peels off the 28-byte b3dm header and tables to expose the embedded glb, which
 * parseGlb splits into a JSON document and BIN bytes. readFloats, readIndices and imageBytes then
 * index into that BIN through the document's accessors and buffer views. editGltf runs both
 * parsers, lets a callback change the JSON and repacks the file with fresh lengths, while
 * validateGlb hands file paths to a node script and parses its output as a JSON report.
 */
#include "platform/cesium/TileFiles.h"

#include <cstdio>
#include <cstring>

#include "support/TestSupport.h"
#include "platform/tiles/cesium/GltfConstants.h"

namespace vantrel_test {

namespace {

// Reads four bytes at `at` in host byte order; memcpy avoids an unaligned load, and the caller
// must already know that at+4 lies inside b.
uint32_t u32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// True when every character from jsonEnd to the end is a space, and also when jsonEnd is at or
// past the end.
bool onlySpacesAfterJson(const std::string& text, size_t jsonEnd) {
    for (size_t i = jsonEnd; i < text.size(); ++i)
        if (text[i] != ' ') return false;
    return true;
}

// Length of the JSON value without trailing padding.
size_t trimmedLength(const std::string& text) {
    // For "ab  " this gives 2; for a string of only spaces it gives 0.
    size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

}  // namespace

// Checks run in this order so `why` names the first rule broken; each failure sets `why` and
// yields false through the comma operator. The 28-byte minimum covers the magic and the six u32
// fields at offsets 4 to 24.
bool parseB3dm(const std::string& b, B3dmFile& out, std::string& why) {
    if (b.size() < 28 || b.compare(0, 4, "b3dm") != 0) return why = "no b3dm magic", false;
    out.version = u32(b, 4);
    out.byteLength = u32(b, 8);
    out.featureJsonLength = u32(b, 12);
    out.featureBinLength = u32(b, 16);
    out.batchJsonLength = u32(b, 20);
    out.batchBinLength = u32(b, 24);
    if (out.version != 1) return why = "version not 1", false;
    if (out.byteLength != b.size()) return why = "byteLength is not the file size", false;
    if (out.byteLength % 8) return why = "byteLength not a multiple of 8", false;
    // The feature JSON must end on an 8-byte boundary counted from the file start: a length of 36
    // gives 28+36=64 and passes, while 40 gives 68 and fails.
    if ((28 + out.featureJsonLength) % 8) return why = "feature table JSON does not end on 8 bytes", false;
    if (out.featureBinLength % 8 || out.batchJsonLength % 8 || out.batchBinLength % 8)
        return why = "table sections not multiples of 8", false;
    // The glb begins after the header and all four tables; casting the first term to size_t makes
    // the whole sum size_t, so it cannot wrap at 32 bits.
    out.glbOffset = 28 + size_t(out.featureJsonLength) + out.featureBinLength + out.batchJsonLength + out.batchBinLength;
    if (out.glbOffset > b.size()) return why = "tables overrun the file", false;
    out.featureJsonText = b.substr(28, out.featureJsonLength);
    // The padding is stripped before parsing, and featureJsonText keeps it.
    const size_t n = trimmedLength(out.featureJsonText);
    if (!onlySpacesAfterJson(out.featureJsonText, n)) return why = "feature table padding not spaces", false;
    // Parsing with exceptions off returns a discarded value for bad JSON instead of throwing.
    out.featureTable = nlohmann::json::parse(out.featureJsonText.substr(0, n), nullptr, false);
    if (out.featureTable.is_discarded()) return why = "feature table JSON does not parse", false;
    out.glb = b.substr(out.glbOffset);
    if (out.glbOffset % 8 || out.glb.size() % 8) return why = "glb not on 8-byte boundaries", false;
    return true;
}

// Expects the 12-byte glb header, then the JSON chunk's length and type at 12 and 16 with its data
// from 20, then the BIN chunk header and data, which must end exactly at the end of the bytes.
bool parseGlb(const std::string& b, GlbFile& out, std::string& why) {
    if (b.size() < 20 || b.compare(0, 4, "glTF") != 0) return why = "no glTF magic", false;
    out.version = u32(b, 4);
    out.length = u32(b, 8);
    if (out.version != 2) return why = "glb version not 2", false;
    if (out.length != b.size()) return why = "glb length is not its size", false;
    out.jsonLength = u32(b, 12);
    if (u32(b, 16) != 0x4E4F534A) return why = "first chunk not JSON", false;
    // The JSON chunk length must be a multiple of 4 and must fit; the size_t cast keeps 20+length
    // from wrapping.
    if (out.jsonLength % 4 || 20 + size_t(out.jsonLength) > b.size()) return why = "bad JSON chunk length", false;
    out.jsonText = b.substr(20, out.jsonLength);
    const size_t n = trimmedLength(out.jsonText);
    out.doc = nlohmann::json::parse(out.jsonText.substr(0, n), nullptr, false);
    if (out.doc.is_discarded()) return why = "glTF JSON does not parse", false;
    // With a 100-byte JSON chunk, the BIN header sits at 120 and its data starts at 128.
    const size_t binHeader = 20 + out.jsonLength;
    if (binHeader + 8 > b.size()) return why = "no BIN chunk", false;
    out.binLength = u32(b, binHeader);
    if (u32(b, binHeader + 4) != 0x004E4942) return why = "second chunk not BIN", false;
    // The BIN chunk must fill the rest of the bytes exactly, so a third chunk fails this check.
    if (out.binLength % 4 || binHeader + 8 + out.binLength != b.size()) return why = "bad BIN chunk length", false;
    out.bin = b.substr(binHeader + 8, out.binLength);
    return true;
}

// Returns count*width values read as 4-byte floats, back to back, from the view's offset plus the
// accessor's offset. Any type other than VEC3 or VEC2 counts as one component, so a VEC3 accessor
// of count 4 gives 12 doubles.
std::vector<double> readFloats(const GlbFile& glb, int accessor) {
    const auto& a = glb.doc["accessors"][accessor];
    const auto& v = glb.doc["bufferViews"][a["bufferView"].get<int>()];
    const size_t width = a["type"] == "VEC3" ? 3 : a["type"] == "VEC2" ? 2 : 1;
    const size_t count = a["count"].get<size_t>() * width;
    const size_t offset = v.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
    std::vector<double> out(count);
    for (size_t i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, glb.bin.data() + offset + i * 4, 4);
        out[i] = f;
    }
    return out;
}

std::vector<uint32_t> readIndices(const GlbFile& glb, int accessor) {
    const auto& a = glb.doc["accessors"][accessor];
    const auto& v = glb.doc["bufferViews"][a["bufferView"].get<int>()];
    const size_t count = a["count"].get<size_t>();
    const size_t offset = v.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
    // Unsigned-short components are read 2 bytes apart and widened; any other component type is
    // read as 4-byte values.
    const bool shorts = a["componentType"] == PELK::Cesium::Gltf::kUnsignedShort;
    std::vector<uint32_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        if (shorts) {
            uint16_t s;
            std::memcpy(&s, glb.bin.data() + offset + i * 2, 2);
            out[i] = s;
        } else {
            std::memcpy(&out[i], glb.bin.data() + offset + i * 4, 4);
        }
    }
    return out;
}

// Returns the byte range the image's buffer view names inside the BIN chunk, with the offset
// defaulting to 0.
std::string imageBytes(const GlbFile& glb, int image) {
    const auto& v = glb.doc["bufferViews"][glb.doc["images"][image]["bufferView"].get<int>()];
    return glb.bin.substr(v.value("byteOffset", size_t(0)), v["byteLength"].get<size_t>());
}

// Returns null with a reason when the validator package is absent, node cannot start, or the
// output is not a JSON object. The exit status appears only in that reason, so a parsed report is
// returned whatever the status.
nlohmann::json validateGlb(const std::vector<std::filesystem::path>& files, std::string& why) {
    const auto tool = sourceDir() / "tools" / "validate-glb.js";
    if (!std::filesystem::exists(sourceDir() / "tools" / "node_modules" / "gltf-validator" / "package.json")) {
        why = "gltf-validator is not installed: run scripts/setup.sh";
        return nullptr;
    }
    // Each path is wrapped in single quotes for the shell, and stderr is merged into the read text
    // so that an error message ends up in `why`.
    std::string command = "node '" + tool.string() + "'";
    for (const auto& f : files) command += " '" + f.string() + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        why = "cannot start node";
        return nullptr;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    auto report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        // At most 2000 characters of the output are kept in the reason.
        why = "validator output is not a report (status " + std::to_string(status) + "): " + text.substr(0, 2000);
        return nullptr;
    }
    return report;
}

// Keeps everything before glbOffset (the b3dm header and tables), rewrites the JSON chunk from the
// edited document and copies the BIN chunk unchanged. Lengths are patched last, once the final
// size is known.
bool editGltf(const std::string& b3dm, const std::function<void(nlohmann::json&)>& edit, std::string& out,
              std::string& why) {
    B3dmFile file;
    GlbFile glb;
    if (!parseB3dm(b3dm, file, why) || !parseGlb(file.glb, glb, why)) return false;
    edit(glb.doc);
    const auto putU32 = [&out](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    std::string text = glb.doc.dump();
    // A 45-byte JSON gives (8-65%8)%8 = 7 spaces, so the JSON chunk ends 72 bytes into the glb.
    text.append((8 - (20 + text.size()) % 8) % 8, ' ');  // BIN starts and the glb ends on 8 bytes
    out = b3dm.substr(0, file.glbOffset);
    const size_t g = out.size();
    // Space for the glb header and the JSON chunk header; the glb length at g+8 stays zero until
    // the end.
    out.append(20, '\0');
    out.replace(g, 4, "glTF");
    putU32(g + 4, 2);
    putU32(g + 12, uint32_t(text.size()));
    putU32(g + 16, PELK::Cesium::Gltf::kChunkJson);
    out += text;
    out.append(8, '\0');
    putU32(out.size() - 8, uint32_t(glb.bin.size()));
    putU32(out.size() - 4, PELK::Cesium::Gltf::kChunkBin);
    out += glb.bin;
    // The glb length and then the b3dm byteLength at offset 8 are written only after all bytes are
    // appended.
    putU32(g + 8, uint32_t(out.size() - g));
    putU32(8, uint32_t(out.size()));
    return true;
}

}  // namespace vantrel_test
