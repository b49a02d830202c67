#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <osg/BoundingBox>

#include "platform/tiles/Matrix.h"
#include "platform/tiles/cesium/CesiumB3dm.h"
#include "platform/tiles/cesium/CesiumOutput.h"
#include "platform/tiles/cesium/Config.h"

namespace PELK {
namespace Cesium {

// A tile of a 3D Tiles 1.0 tile set. Subclasses build contents on demand in `saveThis`.
//
// Files: a tile named "a/b/c" has its content at "a/b/c.b3dm" under the output folder. Names are
// relative paths of letters, digits, '_', '-', '.' and '~' separated by '/', without empty, "." or
// ".." parts; "root" and unnamed tiles have no content. tileset.json holds the tile given to
// `saveIndex`; each subtree under its children is an external tile set "<child name>.json"
// ("tileset_<i>.json" for an unnamed child) that tileset.json references.
class CesiumTile {
public:
    // What the last `saveContent` did with the tile's content.
    enum class ContentState {
        Unvisited,  // `saveThis` of this class was not reached (a subclass skipped the write)
        Written,    // the content file was written
        None        // there was no content to write, or the write failed
    };

    virtual ~CesiumTile() = default;

    float geometricError = 0.0f;
    Matrixd transform;        // tile frame to Earth-centred coordinates (whole, not relative to the parent)
    Matrixd inverse;          // the inverse of `transform`, kept by the caller
    osg::BoundingBoxd box;    // in the tile frame; grows by the content when it is written
    std::string name;
    std::vector<std::shared_ptr<CesiumTile>> children;
    std::shared_ptr<CesiumB3dm> content;

    // Loads the task's "3dtiles" value into the settings every tile writes with (Config.h).
    static bool _Config(const nlohmann::json& config);
    static const Config& config();

    // Calls `saveThis` once for every tile of the tree, children before their parent (so a parent
    // sees its children's final boxes). Visits every tile; false when any `saveThis` failed.
    //
    // With threads > 1 the steps of `saveThis` run instead, in batches of 2 x threads tiles in the
    // same order: `prepareThis` of each tile of a batch on the calling thread, then `encodeThis` of
    // all of them on `threads` threads, then `finishThis` of each on the calling thread. The files
    // and the index are the same as on one thread.
    static bool saveContent(const std::shared_ptr<CesiumTile>& tile, CesiumOutput* output, unsigned threads = 1);

    // Writes tileset.json with `tile` as its root (its `transform` becomes the root's transform,
    // column-major) and one external tile set per child subtree; run after `saveContent`. `json` is
    // the document to start from (null: an empty one). In the index, every tile's box is grown to
    // hold its children, a geometric error never exceeds its parent's, a tile references its content
    // when the content was written (or, when `saveThis` was skipped for it, when its file exists),
    // and tiles left with neither content nor children are omitted. External tile sets are written
    // before tileset.json. False when a file cannot be written.
    static bool saveIndex(const std::shared_ptr<CesiumTile>& tile, CesiumOutput* output,
                          const nlohmann::json& json = nullptr);

    // The content file of a tile name relative to the output folder ("a/b" gives "a/b.b3dm"), or
    // empty for "root", an empty name or a name that breaks the rules above.
    static std::string contentPath(const std::string& name);

    ContentState contentState() const { return state; }

protected:
    // Writes the content, when there is one, to `contentPath(name)`. True when there is nothing to
    // write; false (after an ERROR line) when the content cannot be encoded or written, or the tile
    // has content but no usable name. Runs prepareThis, encodeThis and finishThis in a row.
    virtual bool saveThis(CesiumOutput* output);

    // Builds what the tile writes; calling thread. Nothing here.
    virtual bool prepareThis(CesiumOutput* output) { return true; }
    // Encodes the content into the tile's bytes, growing `box`; may run on another thread, beside
    // other tiles' encodeThis, so it touches only this tile.
    virtual void encodeThis();
    // Writes the bytes encodeThis made and settles `contentState`; calling thread.
    virtual bool finishThis(CesiumOutput* output);

private:
    static bool visit(CesiumTile& tile, CesiumOutput* output);
    static void collect(CesiumTile& tile, std::vector<CesiumTile*>& order);

    ContentState state = ContentState::Unvisited;
    bool encoded = false;  // encodeThis made `bytes`
    std::string bytes;
};

}  // namespace Cesium
}  // namespace PELK
