#pragma once
#include <memory>
#include <string>

#include "core/TextureLod.h"

namespace PELK {

// An image of the system: a TextureLod with its source path, cached as a "texture" record
// ({"c", "h", "w"} and the image as PNG or JPEG).
class Texture : public TextureLod {
public:
    static constexpr const char* cachType = "texture";

    bool save(CachManager& cache) override;
    bool load(CachManager& cache) override;
    // Bytes of pixels (the lower level is not counted).
    uint64_t dataSize() override;

    // Decodes the file at path; false without a message when it cannot be opened.
    bool loadFile(const std::string& path, bool buildLod);

    std::string path;  // local code page; empty for textures made by the system

protected:
    std::string logName() const override { return path; }
};

// The cache's get and put for "texture" records.
std::shared_ptr<Texture> loadTexture(CachManager& cache, const std::string& id);
bool saveTexture(CachManager& cache, const std::shared_ptr<Texture>& texture);

}  // namespace PELK
