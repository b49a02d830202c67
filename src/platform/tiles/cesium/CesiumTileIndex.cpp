// The tile-set JSON of a CesiumTile tree: tileset.json and one external tile set per root child.
#include <glog/logging.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "platform/tiles/cesium/CesiumTile.h"
#include "platform/tiles/cesium/FrameMath.h"

namespace PELK {
namespace Cesium {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kTilesetFile = "tileset.json";
constexpr const char* kTilesVersion = "1.0";

bool finiteBox(const osg::BoundingBoxd& b) {
    return b.valid() && std::isfinite(b.xMin()) && std::isfinite(b.yMin()) && std::isfinite(b.zMin()) &&
           std::isfinite(b.xMax()) && std::isfinite(b.yMax()) && std::isfinite(b.zMax());
}

double largestEdge(const osg::BoundingBoxd& b) {
    return finiteBox(b) ? std::max({b.xMax() - b.xMin(), b.yMax() - b.yMin(), b.zMax() - b.zMin()}) : 0.0;
}

// The float as the shortest decimal that reads back to it, so 0.3f is written 0.3 (the char
// conversions ignore the locale).
double tidy(float value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    double out = value;
    std::from_chars(text, written.ptr, out);
    return out;
}

json boxVolume(const osg::BoundingBoxd& b) {
    const osg::Vec3d c = b.center();
    const osg::Vec3d h = (b._max - b._min) * 0.5;
    return {{"box", {c.x(), c.y(), c.z(), h.x(), 0.0, 0.0, 0.0, h.y(), 0.0, 0.0, 0.0, h.z()}}};
}

// Column-major, as 3D Tiles wants: the rows of a row-vector matrix are the columns of its
// column-vector form, so the storage order is the same.
json columnMajor(const Matrixd& m) {
    json values = json::array();
    for (int i = 0; i < 16; ++i) values.push_back(m.ptr()[i]);
    return values;
}

osg::BoundingBoxd transformBox(const osg::BoundingBoxd& b, const Matrixd& m) {
    osg::BoundingBoxd out;
    for (unsigned i = 0; i < 8; ++i) out.expandBy(b.corner(i) * m);
    return out;
}

std::string relativeUri(const std::string& target, const fs::path& documentFolder) {
    if (documentFolder.empty()) return target;
    return fs::path(target).lexically_relative(documentFolder).generic_string();
}

class IndexWriter {
public:
    IndexWriter(CesiumOutput& output) : output(output) {}

    struct Built {
        json tile;
        osg::BoundingBoxd box;          // the tile's box in its own frame, empty for a placeholder
        osg::BoundingBoxd boxInParent;  // the same in its parent's frame
    };

    // The JSON of a tile and the descendants worth keeping; false when the tile is left out.
    // `parentTransform` is the parent's absolute transform, `parentError` caps the tile's error.
    bool build(const CesiumTile& tile, const Matrixd& parentTransform, double parentError,
               const fs::path& documentFolder, bool documentRoot, bool keepEmpty, bool withChildren, Built& out) {
        const bool sameFrame = tile.transform == parentTransform;
        Matrixd relative;  // tile frame to parent frame
        if (!sameFrame) {
            Matrixd parentInverse;
            if (!invertFrame(parentTransform, parentInverse)) {
                LOG(ERROR) << "tile index: parent transform cannot be inverted, tile:" << tile.name;
                return false;
            }
            relative = tile.transform * parentInverse;
        }

        double error = std::isfinite(tile.geometricError) && tile.geometricError >= 0.0f
                           ? tidy(tile.geometricError)
                           : largestEdge(tile.box);
        error = std::min(error, parentError);

        osg::BoundingBoxd box;
        if (finiteBox(tile.box)) box = tile.box;
        json children = json::array();
        for (const auto& child : tile.children) {
            Built built;
            if (!withChildren || !child ||
                !build(*child, tile.transform, error, documentFolder, false, false, true, built))
                continue;
            box.expandBy(built.boxInParent);
            children.push_back(std::move(built.tile));
        }

        std::string uri;
        const std::string file = CesiumTile::contentPath(tile.name);
        if (!file.empty()) {
            std::error_code ec;
            const auto state = tile.contentState();
            if (state == CesiumTile::ContentState::Written ||
                (state == CesiumTile::ContentState::Unvisited && fs::is_regular_file(output.outputPath() / file, ec)))
                uri = relativeUri(file, documentFolder);
        }

        if (!keepEmpty && (uri.empty() && children.empty())) return false;
        out.box = box;
        if (!finiteBox(box)) {
            if (!keepEmpty) return false;
            box = osg::BoundingBoxd(0, 0, 0, 0, 0, 0);
        }

        json& t = out.tile;
        t = json::object();
        t["boundingVolume"] = boxVolume(box);
        t["geometricError"] = error;
        if (!relative.isIdentity()) t["transform"] = columnMajor(relative);
        if (documentRoot) t["refine"] = "REPLACE";
        if (!uri.empty()) t["content"] = {{"uri", uri}};
        if (!children.empty()) t["children"] = std::move(children);
        out.boxInParent = sameFrame ? box : transformBox(box, relative);
        return true;
    }

    // The root of tileset.json: each child subtree goes to an external tile set.
    bool buildRoot(const CesiumTile& root, Built& out) {
        if (!build(root, Matrixd(), std::numeric_limits<double>::infinity(), fs::path(), true, true, false, out))
            return false;
        const double rootError = out.tile["geometricError"].get<double>();
        osg::BoundingBoxd box = out.box;

        json children = json::array();
        for (size_t i = 0; i < root.children.size(); ++i) {
            const auto& child = root.children[i];
            if (!child) continue;
            const std::string file = externalFile(*child, i);
            Built built;
            if (!build(*child, root.transform, rootError, fs::path(file).parent_path(), true, false, true, built))
                continue;

            json proxy = json::object();
            proxy["boundingVolume"] = built.tile["boundingVolume"];
            proxy["geometricError"] = built.tile["geometricError"];
            // The external root sits in the proxy's frame: the proxy carries the transform.
            if (built.tile.contains("transform")) {
                proxy["transform"] = built.tile["transform"];
                built.tile.erase("transform");
            }
            proxy["content"] = {{"uri", file}};
            json document = json::object();
            document["asset"] = {{"version", kTilesVersion}};
            document["geometricError"] = built.tile["geometricError"];
            document["root"] = std::move(built.tile);
            if (!output.writeFile(file, document.dump())) return false;
            box.expandBy(built.boxInParent);
            children.push_back(std::move(proxy));
        }
        if (finiteBox(box)) out.tile["boundingVolume"] = boxVolume(box);
        if (!children.empty()) out.tile["children"] = std::move(children);
        return true;
    }

private:
    std::string externalFile(const CesiumTile& child, size_t index) {
        const std::string content = CesiumTile::contentPath(child.name);
        std::string stem = content.empty() ? "tileset_" + std::to_string(index)
                                           : content.substr(0, content.size() - 5);  // drop ".b3dm"
        std::string file = stem + ".json";
        for (int k = 1; used.count(file); ++k) file = stem + "_" + std::to_string(k) + ".json";
        used.insert(file);
        return file;
    }

    CesiumOutput& output;
    std::set<std::string> used{kTilesetFile};
};

}  // namespace

bool CesiumTile::saveIndex(const std::shared_ptr<CesiumTile>& tile, CesiumOutput* output, const nlohmann::json& json) {
    if (!tile || !output || output->outputPath().empty()) {
        LOG(ERROR) << "tile index: no root tile or no output";
        return false;
    }
    IndexWriter writer(*output);
    IndexWriter::Built root;
    if (!writer.buildRoot(*tile, root)) return false;

    nlohmann::json document = json.is_object() ? json : nlohmann::json::object();
    document["asset"]["version"] = kTilesVersion;
    document["geometricError"] = root.tile["geometricError"];
    document["root"] = std::move(root.tile);
    return output->writeFile(kTilesetFile, document.dump());
}

}  // namespace Cesium
}  // namespace PELK
