/*
 * Walks a written tile set into a TileSet and records what it finds wrong instead of stopping.
 * Walker::document parses one tileset JSON and passes its root to tile. tile joins each tile's
 * transform onto its parent's frame, checks the box and geometric error, and follows ".json"
 * content into further documents. Any other content is read as b3dm plus glb by read, which brings
 * positions out Earth-centred. Each content tile gets the name of its nearest content ancestor as
 * its parent, and the first tile visited sets rootFrame. readTileSet starts at tileset.json with
 * an identity frame and a parent error no tile can exceed.
 */
#include "spatial/tileset/TileSetReader.h"

#include <cmath>

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "platform/cesium/TileFiles.h"
#include "platform/tiles/cesium/GltfConstants.h"
#include "support/TestSupport.h"

namespace vantrel_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

const uint8_t* TileImage::at(float u, float v) const {
    auto wrap = [](float t, int n) {
        int i = int(std::floor((t - std::floor(t)) * n));
        return std::min(std::max(i, 0), n - 1);
    };
    return &rgba[(size_t(wrap(v, height)) * width + wrap(u, width)) * 4];
}

void SurfaceSums::addTriangle(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) {
    // Half the cross product's length is the triangle's area, for example 3 for legs of 2 and 3.
    // The centroid (a + b + c) / 3 is added in weighted by that area, so centroid() gives the
    // surface's area-weighted centre.
    const double s = ((b - a) ^ (c - a)).length() * 0.5;
    area += s;
    weighted += (a + b + c) * (s / 3.0);
}

namespace {

// A missing transform, or one that is not a 16-element array, gives the identity, so the tile
// shares its parent's frame.
osg::Matrixd tileTransform(const json& t) {
    const auto found = t.find("transform");
    if (found == t.end() || !found->is_array() || found->size() != 16) return osg::Matrixd();
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = (*found)[i].get<double>();
    // Column-major for column vectors is the row-vector matrix's row-major storage.
    return osg::Matrixd(m);
}

// outDir is the folder every path is resolved against. rootSeen makes sure only the first tile
// visited, the root of tileset.json, sets rootFrame.
struct Walker {
    fs::path outDir;
    TileSet set;
    bool rootSeen = false;

    void document(const fs::path& file, double parentError, const osg::Matrixd& parentFrame,
                  const std::string& parent) {
        // Parsing without exceptions marks bad JSON as discarded, so a broken document becomes a
        // problem and its subtree is skipped.
        const json doc = json::parse(readFile(outDir / file), nullptr, false);
        if (doc.is_discarded()) return set.problems.push_back("unreadable " + file.string());
        // A missing version also fails this comparison and is reported, but the document is still
        // walked.
        if (doc["asset"]["version"] != "1.0") set.problems.push_back("version " + file.string());
        tile(doc["root"], file.parent_path(), parentError, parentFrame, parent);
    }

    void tile(const json& t, const fs::path& folder, double parentError, const osg::Matrixd& parentFrame,
              std::string parent) {
        // With row vectors the tile's own transform comes first and then the parent's, so frame
        // takes this tile's coordinates all the way to Earth-centred ones.
        const osg::Matrixd frame = tileTransform(t) * parentFrame;
        if (!rootSeen) {
            set.rootFrame = frame;
            rootSeen = true;
        }
        const json& box = t["boundingVolume"]["box"];
        if (!box.is_array() || box.size() != 12) return set.problems.push_back("box " + t.dump());
        // Only the x of the first half-axis, the y of the second and the z of the third are read.
        // A negative or NaN value fails the >= test, and all three at zero counts as empty. Either
        // is reported, but the tile is still walked.
        const double hx = box[3], hy = box[7], hz = box[11];
        if (!(hx >= 0 && hy >= 0 && hz >= 0) || (hx == 0 && hy == 0 && hz == 0))
            set.problems.push_back("empty or inverted box " + t.dump());
        const double error = t["geometricError"];
        // The negated test also catches NaN. The root's parent error of 1e300 lets any finite
        // error pass there.
        if (!(error >= 0) || error > parentError) set.problems.push_back("error " + t.dump());
        if (t.contains("content")) {
            // A uri is relative to the folder of the document that holds it. Normalising resolves
            // "..", so relative becomes a path from outDir.
            const fs::path uri = folder / t["content"]["uri"].get<std::string>();
            const fs::path target = (outDir / uri).lexically_normal();
            const fs::path relative = target.lexically_relative(outDir);
            if (!fs::exists(target)) {
                set.problems.push_back("missing " + uri.string());
            } else if (uri.extension() == ".json") {
                // An external tile set's root takes this tile's error and frame as its parent's.
                // The parent name is passed on unchanged because this tile has no content of its
                // own.
                document(relative, error, frame, parent);
            } else {
                ContentTile content;
                content.name = relative.generic_string();
                // The extension is cut off the name, so "data/0/tile.b3dm" becomes "data/0/tile".
                content.name.resize(content.name.size() - relative.extension().string().size());
                content.parent = parent;
                content.geometricError = error;
                content.frame = frame;
                read(target, content);
                // From here on this tile's children, and theirs, name this tile as their parent.
                parent = content.name;
                set.contentFiles.push_back(target);
                set.tiles.push_back(std::move(content));
            }
        } else if (!t.contains("children")) {
            set.problems.push_back("tile with neither content nor children");
        }
        // Children are walked after any content, with this tile's error as their bound. A tile
        // without children walks an empty array.
        for (const json& c : t.value("children", json::array())) tile(c, folder, error, frame, parent);
    }

    void read(const fs::path& file, ContentTile& content) {
        B3dmFile b3dm;
        GlbFile glb;
        std::string why;
        // On a parse failure the tile is still added by the caller, but with no meshes or images.
        if (!parseB3dm(readFile(file), b3dm, why) || !parseGlb(b3dm.glb, glb, why))
            return set.problems.push_back(file.string() + ": " + why);
        osg::Vec3d rtc;
        // Without an RTC_CENTER of three numbers, rtc stays at zero.
        const json& centre = b3dm.featureTable.value("RTC_CENTER", json());
        if (centre.is_array() && centre.size() == 3) rtc.set(centre[0], centre[1], centre[2]);

        const json& doc = glb.doc;
        // Images are decoded in glTF order. One that fails to decode is still pushed, empty, so
        // that each mesh's image number still points at the right entry.
        for (size_t i = 0; i < doc.value("images", json::array()).size(); ++i) {
            const std::string bytes = imageBytes(glb, int(i));
            TileImage image;
            int channels = 0;
            // Asking for 4 channels makes every decoded image RGBA, whatever it holds.
            stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                                    &image.width, &image.height, &channels, 4);
            if (!pixels) {
                set.problems.push_back(file.string() + ": image does not decode");
            } else {
                image.rgba.assign(pixels, pixels + size_t(image.width) * image.height * 4);
                stbi_image_free(pixels);
            }
            content.images.push_back(std::move(image));
        }
        // Only the top-level nodes of scene 0 are read, and only their mesh. Node transforms and
        // child nodes are not applied.
        for (const json& node : doc["scenes"][0]["nodes"]) {
            const json& mesh = doc["meshes"][doc["nodes"][node.get<int>()]["mesh"].get<int>()];
            for (const json& primitive : mesh["primitives"]) {
                TileMesh out;
                const std::vector<double> p = readFloats(glb, primitive["attributes"]["POSITION"]);
                // The glb is y-up: (x, y, z) of the tile frame was written as (x, z, -y).
                for (size_t k = 0; k + 2 < p.size(); k += 3)
                    out.positions.push_back(content.frame.preMult(rtc + osg::Vec3d(p[k], -p[k + 2], p[k + 1])));
                if (primitive["attributes"].contains("TEXCOORD_0")) {
                    const std::vector<double> t = readFloats(glb, primitive["attributes"]["TEXCOORD_0"]);
                    // The texture coordinates keep glTF's orientation, which TileImage::at
                    // expects.
                    for (size_t k = 0; k + 1 < t.size(); k += 2) out.uvs.emplace_back(float(t[k]), float(t[k + 1]));
                }
                if (primitive["attributes"].contains("COLOR_0")) {
                    const int accessor = primitive["attributes"]["COLOR_0"];
                    const json& layout = doc["accessors"][accessor];
                    // A layout other than VEC3 float is reported, and its values are still read as
                    // floats.
                    if (layout["type"] != "VEC3" || layout["componentType"] != PELK::Cesium::Gltf::kFloat)
                        set.problems.push_back(file.string() + ": COLOR_0 other than VEC3 float");
                    const std::vector<double> c = readFloats(glb, accessor);
                    for (size_t k = 0; k + 2 < c.size(); k += 3)
                        out.colors.emplace_back(float(c[k]), float(c[k + 1]), float(c[k + 2]));
                }
                out.indices = readIndices(glb, primitive["indices"]);
                if (primitive.contains("material")) {
                    const json& material = doc["materials"][primitive["material"].get<int>()];
                    const json& base = material.value("pbrMetallicRoughness", json::object());
                    if (base.contains("baseColorFactor"))
                        out.factor = base["baseColorFactor"].get<std::array<double, 4>>();
                    const json& extensions = material.value("extensions", json::object());
                    out.unlit = extensions.contains("KHR_materials_unlit");
                    if (base.contains("baseColorTexture")) {
                        const int texture = base["baseColorTexture"]["index"];
                        // out.image is the texture's source, an index into content.images.
                        out.image = doc["textures"][texture]["source"];
                        if (doc["textures"][texture].contains("sampler")) {
                            const json& sampler = doc["samplers"][doc["textures"][texture]["sampler"].get<int>()];
                            // Without a sampler, or without these keys in it, the defaults in
                            // TileMesh stay.
                            out.minFilter = sampler.value("minFilter", -1);
                            out.wrapS = sampler.value("wrapS", PELK::Cesium::Gltf::kRepeat);
                            out.wrapT = sampler.value("wrapT", PELK::Cesium::Gltf::kRepeat);
                        }
                        // blend belongs to the image, so every mesh that uses this image is drawn
                        // as blended. It is only set when the material has a base colour texture.
                        if (material.value("alphaMode", "OPAQUE") == "BLEND")
                            content.images[size_t(out.image)].blend = true;
                    }
                }
                content.meshes.push_back(std::move(out));
            }
        }
    }
};

}  // namespace

TileSet readTileSet(const fs::path& outDir) {
    Walker walker{outDir, {}, false};
    walker.document("tileset.json", 1e300, osg::Matrixd(), "");
    return walker.set;
}

}  // namespace vantrel_test
