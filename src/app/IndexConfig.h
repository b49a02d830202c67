#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <osg/BoundingBox>

#include "app/InputConfig.h"
#include "platform/tiles/SpatialReference.h"

namespace PELK {

// Nodes of a tree's passes to skip: a count n skips the work of the pass's first n nodes, a
// negative count skips the pass.
struct ProcessSkips {
    int32_t skipGpCuted = 0;          // "geometry"."skipGpCuted"
    int32_t skipGpReconCuted = 0;     // "geometry"."skipGpReconCuted"
    int32_t skipGpReconChildren = 0;  // "geometry"."skipGpReconChildren"
    int32_t skipTpCuted = 0;          // "texture"."skipTpCuted"
    int32_t skipTpChildren = 0;       // "texture"."skipTpChildren"

    // From a tree's object ("alpha" or "opaque" of the task's "index").
    void parse(const nlohmann::json& tree);
};

// The task's "index": the common frame of all inputs and the tiling settings.
struct IndexConfig {
    // Everything but outputDir and box.
    void parse(const nlohmann::json& index);
    // Completes a missing reference or level from the inputs: an east-north-up frame at the
    // inputs, the minimum level from their common box, the maximum level from the inputs' own.
    // True when the reference and both levels are set.
    bool autoSet(std::vector<InputConfig>& inputs);
    bool complete() const { return srs && minLevel != 0 && maxLevel != 0; }
    // Why autoSet failed, for the line that ends the run: a given "srs" that is not a reference,
    // and what the inputs' boxes were needed for with the inputs that have none.
    std::string autoSetFailure(const std::vector<InputConfig>& inputs) const;

    std::shared_ptr<SpatialReference> srs;
    TaskValueProblem srsProblem;  // a given "srs" (or "srsorigin") that made no reference
    // The frame as messages name it: the given "srs", with its "srsorigin" when that is not 0,0,0
    // ("EPSG:32633, srsorigin 601000,5340000,180"), or the ENU point placed at the inputs.
    std::string frame;
    // The frame's origin as messages name it, when the task placed one near the models: an ENU
    // point ("ENU:48.2,16.37", given or placed at the inputs), or a reference at a "srsorigin"
    // other than 0,0,0 ("EPSG:32650, srsorigin 500000,4400000,0"). Empty for a reference's own
    // coordinates, where models lie at any distance from the origin.
    std::string origin;
    int32_t minLevel = 0;
    int32_t maxLevel = 0;
    int32_t pixelSize = 256;
    int32_t maxVertexCount = 15000;
    int32_t maxTextureSize = 2048;
    std::string outputDir;  // local code page, set from outputDirectory
    int32_t importSkip = 0;  // negative: reload both trees from the cache
    ProcessSkips opaqueSkips;
    ProcessSkips alphaSkips;
    osg::BoundingBoxd box;  // the inputs in the index frame, set by autoSet
};

// An input farther than this from the index frame's origin (metres) is likely placed by a wrong
// "srs" or "srsorigin".
constexpr double kFarInputDistance = 100000.0;

// The distance in metres from the frame's origin to a box in the local coordinates of `from`,
// measured in the Earth-centred frame to the box of the box's corners there; 0 inside it.
double distanceFromOrigin(const SpatialReference& frame, const osg::BoundingBoxd& box, const SpatialReference& from);

// One WARNING, on the console too, when the index frame has an origin (IndexConfig::origin) and
// an input's box (in its own reference) lies farther than kFarInputDistance from it: "input FILE
// lies 6929 km from the index frame's origin (ENU:48.2,16.37): check its "srs" and "srsorigin"".
// True when it was written.
bool warnFarInput(const std::string& file, const osg::BoundingBoxd& box, const std::shared_ptr<SpatialReference>& srs,
                  const IndexConfig& index);

// An input's extent in its own reference: its box, or a point of it.
struct InputExtent {
    std::shared_ptr<SpatialReference> srs;
    osg::BoundingBoxd box;
};

// Whether the index frame places the inputs within kPlacementTolerance of where their references
// put them (placementError over their box in the frame). Before the import the inputs are known by
// each one's box where its reader reports one (InputConfig::localBox), else by its origin when the
// task placed that near the model (InputConfig::originNearModel); after it, `inserted` adds what
// the trees hold. False after an ERROR line naming the frame, how far off the inputs would land
// and an east-north-up frame at their centre that places them, or that none does.
bool framePlacesTheInputs(const IndexConfig& index, const std::vector<InputConfig>& inputs,
                          const InputExtent& inserted = {});

// Edge of a root cube of the spatial grid; a level-L cube has the edge kRootCubeEdge / 2^L.
constexpr double kRootCubeEdge = 40075016.68557849;

// The deepest level (0..30) whose cube edge is at least the box's largest edge; 32 for a box
// that is not valid.
int levelOfBox(const osg::BoundingBoxd& box);

}  // namespace PELK
