// The "treenode" record of a SpatialIndexNode.
#include <algorithm>
#include <array>
#include <climits>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialIndexNode.h"

namespace PELK {

namespace {

// Null for an empty list, as the record has always been written.
nlohmann::json refsToJson(const std::vector<MeshRef>& refs) {
    nlohmann::json out;  // null
    // push_back on the null value turns it into an array, so a non-empty list becomes an array and
    // an empty one stays null.
    for (const MeshRef& ref : refs) out.push_back(ref.toJson());
    return out;
}

// A missing or null field reads as an empty list. Anything else must be an array whose every item
// MeshRef::fromJson accepts, or the whole read fails. `out` is cleared first, so on failure it may
// hold the items read before the bad one.
bool refsFromJson(const nlohmann::json* value, std::vector<MeshRef>& out) {
    out.clear();
    if (!value || value->is_null()) return true;
    if (!value->is_array()) return false;
    out.reserve(value->size());
    for (const nlohmann::json& item : *value) {
        MeshRef ref;
        if (!ref.fromJson(item)) return false;
        out.push_back(std::move(ref));
    }
    return true;
}

// Null when the key is absent, so callers can tell a missing field from one that holds null.
const nlohmann::json* field(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// Writes an integer field into `out` only when it lies in low..high; floats, strings and missing
// fields fail. Unsigned values are compared with `high` in unsigned form, so a value above
// INT32_MAX is refused before the narrowing cast; e.g. 3000000000 fails against high = INT32_MAX.
bool readInt32(const nlohmann::json* value, int64_t low, int64_t high, int32_t& out) {
    if (!value || !value->is_number_integer()) return false;
    if (value->is_number_unsigned()) {
        const uint64_t v = value->get<uint64_t>();
        if (high < 0 || v > uint64_t(high)) return false;
        out = int32_t(v);
        return int64_t(out) >= low;
    }
    const int64_t v = value->get<int64_t>();
    if (v < low || v > high) return false;
    out = int32_t(v);
    return true;
}

// The node of the same cube in the node's own tree. Below the root a cube's ancestor d levels up
// has its coordinates shifted right by d (a floor division, as the grid is centred on zero).
const SpatialIndexNode* findInTree(const SpatialIndexNode& node) {
    // The walk starts at the root of the node's index; with no index or no root there is nothing
    // to find.
    const SpatialIndexNode* at = node.index && node.index->root ? node.index->root.get() : nullptr;
    while (at && at->level < node.level) {
        // Example: for a node at level 3 with x = 5 seen from the root at level 0, shift is 2 and
        // the level-1 child must have x = 5 >> 2 = 1. At level 1, shift is 1 and the next child
        // must have x = 2.
        const int shift = node.level - at->level - 1;
        const SpatialIndexNode* next = nullptr;
        for (const auto& child : at->children)
            if (child && child->x == node.x >> shift && child->y == node.y >> shift && child->z == node.z >> shift)
                next = child.get();
        // When no child matches, the walk ends with null.
        at = next;
    }
    // The walk can stop early when a child is missing, so the final check insists on the exact
    // level and coordinates.
    return at && at->level == node.level && at->x == node.x && at->y == node.y && at->z == node.z ? at : nullptr;
}

}  // namespace

bool SpatialIndexNode::save(CachManager& cache) {
    // Without a serializer there is no store to write to. The byte column of a tree node is always
    // empty.
    if (!cache.serializer) return false;
    return cache.serializer->write(id, cachType, record(), std::string());
}

nlohmann::json SpatialIndexNode::record() const {
    nlohmann::json record = nlohmann::json::object();
    record["c"] = refsToJson(cutMeshes);
    record["r"] = refsToJson(results);
    nlohmann::json cc;  // null without children
    for (const auto& child : children)
        if (child) cc.push_back(nlohmann::json{{"x", child->x}, {"y", child->y}, {"z", child->z}});
    record["cc"] = cc;
    record["g"] = resultId;
    // The methods are stored as integers, and load accepts only 0 up to the last enumerator of
    // each enum.
    record["gm"] = static_cast<int32_t>(geometryMethod);
    record["tm"] = static_cast<int32_t>(textureMethod);
    record["us"] = us;
    // Kept pieces are written only when there are some, so records without them read as before.
    if (!keptMeshes.empty()) record["k"] = refsToJson(keptMeshes);
    return record;
}

bool SpatialIndexNode::load(CachManager& cache) {
    nlohmann::json record;
    if (!cache.enable) {
        // Without a store the nodes of the tree in memory are the records.
        const SpatialIndexNode* live = findInTree(*this);
        if (!live) return false;
        // The record is rebuilt from the live node, so both paths go through the same checks
        // below.
        record = live->record();
    } else {
        std::string bytes;
        if (!cache.serializer || !cache.serializer->read(id, cachType, record, bytes)) return false;
    }

    // Everything is checked before the node changes, so a damaged record leaves it as it was.
    const char* error = nullptr;
    std::vector<MeshRef> cuts, res, kept;
    std::vector<GridCoord> childCoords;
    int32_t gm = 0, tm = 0;
    const nlohmann::json* g = nullptr;
    const nlohmann::json* u = nullptr;
    if (!record.is_object()) {
        error = "not an object";
    } else if (!refsFromJson(field(record, "c"), cuts) || !refsFromJson(field(record, "r"), res) ||
               !refsFromJson(field(record, "k"), kept)) {
        error = "malformed mesh references";
    } else if (!(g = field(record, "g")) || !g->is_string()) {
        error = "\"g\" is not a string";
    } else if (!readInt32(field(record, "gm"), 0, int32_t(GeometryProcessMethod::ReconFromChildren), gm)) {
        error = "\"gm\" is not a geometry method";
    } else if (!readInt32(field(record, "tm"), 0, int32_t(TextureProcessMethod::FromChildren), tm)) {
        error = "\"tm\" is not a texture method";
    } else if (!(u = field(record, "us")) || !u->is_boolean()) {
        error = "\"us\" is not a boolean";
    } else if (const nlohmann::json* cc = field(record, "cc"); cc && !cc->is_null()) {
        const std::array<GridCoord, 8> expected = childCoordinates(level, x, y, z);
        // Children are optional. When they are named, there must be exactly eight, the node must
        // be above kMaxTreeLevel, and each coordinate must be one of the eight childCoordinates of
        // this cube.
        if (!cc->is_array() || cc->size() != 8 || level >= kMaxTreeLevel) {
            error = "\"cc\" does not hold eight children";
        } else {
            for (const nlohmann::json& item : *cc) {
                GridCoord c{};
                if (!item.is_object() || !readInt32(field(item, "x"), INT32_MIN, INT32_MAX, c[0]) ||
                    !readInt32(field(item, "y"), INT32_MIN, INT32_MAX, c[1]) ||
                    !readInt32(field(item, "z"), INT32_MIN, INT32_MAX, c[2]) ||
                    std::find(expected.begin(), expected.end(), c) == expected.end()) {
                    error = "\"cc\" names a cube that is not a child of the node";
                    break;
                }
                childCoords.push_back(c);
            }
        }
    }
    if (error) {
        LOG(ERROR) << "treenode record damaged:" << id << " " << error;
        return false;
    }

    // Children are rebuilt as fresh, empty nodes at level + 1 that share this node's index;
    // loadAll fills them afterwards.
    children.clear();
    for (const GridCoord& c : childCoords)
        children.push_back(std::make_shared<SpatialIndexNode>(index, c[0], c[1], c[2], level + 1));
    cutMeshes = std::move(cuts);
    results = std::move(res);
    keptMeshes = std::move(kept);
    // "g" was checked to be a string above, so this get cannot throw.
    resultId = g->get<std::string>();
    geometryMethod = static_cast<GeometryProcessMethod>(gm);
    textureMethod = static_cast<TextureProcessMethod>(tm);
    us = u->get<bool>();
    return true;
}

bool SpatialIndexNode::recordMeshes(const nlohmann::json& record, std::vector<std::string>& ids) {
    std::vector<MeshRef> cuts, res, kept;
    // Only the reference lists and "g" are checked; other fields may be malformed without failing
    // here.
    const nlohmann::json* g = record.is_object() ? field(record, "g") : nullptr;
    if (!g || !g->is_string() || !refsFromJson(field(record, "c"), cuts) || !refsFromJson(field(record, "r"), res) ||
        !refsFromJson(field(record, "k"), kept))
        return false;
    for (const std::vector<MeshRef>* refs : {&cuts, &res, &kept})
        for (const MeshRef& ref : *refs) ids.push_back(ref.id);
    // An empty geometry result names no record.
    if (!g->get_ref<const std::string&>().empty()) ids.push_back(g->get<std::string>());
    return true;
}

bool SpatialIndexNode::saveAll(CachManager& cache) {
    // Children are written before their parent. The results of save are not checked, so this
    // returns true whatever the store reports.
    for (const auto& child : children)
        if (child) child->saveAll(cache);
    save(cache);
    return true;
}

bool SpatialIndexNode::loadAll(CachManager& cache) {
    // The node loads first because its record decides which children exist. When load fails, the
    // current children are kept and loaded in turn.
    load(cache);
    for (const auto& child : children) child->loadAll(cache);
    return true;
}

}  // namespace PELK
