/*
 * Stores textures in the cache as a record with the integer fields "c", "h" and "w" and the
 * encoded image as the blob, and loads them back after checking the blob's image header against
 * those fields. loadFile reads an image from disk and remembers its path. loadTexture and
 * saveTexture hand textures to CachManager's get and put.
 */
#include "core/Texture.h"

#include <climits>
#include <fstream>
#include <sstream>

#include <glog/logging.h>
#include <stb_image.h>

#include "cach/CachManager.h"

namespace PELK {

namespace {

// True only for a present, non-negative integer; a float, a string or a negative value counts as
// damaged.
bool readSize(const nlohmann::json& json, const char* key, int64_t& value) {
    auto found = json.find(key);
    if (found == json.end() || !found->is_number_integer()) return false;
    value = found->get<int64_t>();
    return value >= 0;
}

}  // namespace

bool Texture::save(CachManager& cache) {
    auto& store = cache.serializer;
    if (!store) return false;
    const nlohmann::json json = {{"c", channels}, {"h", height}, {"w", width}};
    // The sizes are captured before this call. When pixels are empty, they are first reloaded from
    // this id's stored record so the image can be re-encoded, and the write still depends on
    // writeImage succeeding.
    if (pixels.empty()) load(cache);
    std::ostringstream encoded;
    if (!writeImage(encoded)) return false;
    return store->write(id, cachType, json, encoded.str());
}

bool Texture::load(CachManager& cache) {
    auto& store = cache.serializer;
    if (!store) return false;
    nlohmann::json json;
    std::string blob;
    if (!store->read(id, cachType, json, blob)) return false;
    // The image's own header must agree with the record before anything is sized from it.
    int64_t recordChannels = 0, recordWidth = 0, recordHeight = 0;
    int w = 0, h = 0, c = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(blob.data());
    // Channels are only required to be a valid integer; only width and height are compared with
    // the image header. The INT_MAX check guards the int size that stb_image takes.
    if (!json.is_object() || !readSize(json, "c", recordChannels) || !readSize(json, "w", recordWidth) ||
        !readSize(json, "h", recordHeight) || blob.size() > INT_MAX ||
        !stbi_info_from_memory(data, static_cast<int>(blob.size()), &w, &h, &c) || w != recordWidth ||
        h != recordHeight) {
        LOG(ERROR) << "damaged texture record:" << id;
        return false;
    }
    return decode(data, blob.size(), false);
}

uint64_t Texture::dataSize() { return static_cast<uint64_t>(pixels.size()) * sizeof(uint32_t); }

bool Texture::loadFile(const std::string& filePath, bool buildLod) {
    std::ifstream file(filePath, std::ios::binary);
    if (!file.is_open()) return false;
    // path is set before decoding, so it names the file even when reading fails.
    path = filePath;
    const bool ok = readImage(file, buildLod);
    file.close();
    if (ok) LOG(INFO) << "load texture success:" << filePath;
    return ok;
}

std::shared_ptr<Texture> loadTexture(CachManager& cache, const std::string& id) { return cache.get<Texture>(id); }

bool saveTexture(CachManager& cache, const std::shared_ptr<Texture>& texture) { return cache.put(texture); }

}  // namespace PELK
