/*
 * Turns a point cloud into a coloured, trimmed mesh. Points are copied into stream records and
 * mapped into a cube grown by kBoundingCubeScale. They are then inserted into an octree, where the
 * normal, density and colour fields are built. The screened Poisson system is constrained and
 * solved by multigrid, and an iso-surface is extracted to a cored file, read back, reordered,
 * trimmed and mapped back to cloud coordinates. Each large buffer is released as soon as the later
 * stages stop needing it. Stage lines collect in a shared ReconErrors and are logged once the run
 * is over.
 */
#include "recon/SurfaceRecon.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include <glog/logging.h>

#include "core/Mesh.h"
#include "recon/CanonicalMeshOrder.h"
#include "recon/CoredFileMeshData.h"
#include "recon/EstimateIsoValue.h"
#include "recon/InterpolationInfo.h"
#include "recon/IsoSurfaceExtraction.h"
#include "recon/MemoryOrientedPointStreamWithData.h"
#include "recon/MultigridSolver.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"
#include "recon/PointTransformFromBounds.h"
#include "recon/ReconErrors.h"
#include "recon/ReadCoredMesh.h"
#include "recon/SystemConstraints.h"
#include "recon/TransformedOrientedPointStream.h"
#include "recon/TreeFrontier.h"
#include "recon/TrimMesh.h"
#include "render/PointCloud.h"

namespace PELK {

namespace {

// The fixed settings of every reconstruction.
constexpr float kBoundingCubeScale = 1.1f;
// Density is estimated this many depths above params.depth; for example, depth 10 estimates it at
// depth 8.
constexpr int kSplatDepthBelowMax = 2;
constexpr float kSamplesPerCell = 1.5f;
constexpr int kFullDepth = 5;
constexpr DivergenceFunctor kDivergenceWeights{1.0, 0.0};
constexpr float kTargetValue = 0.5f;
constexpr int kAdaptiveExponent = 1;
// The screening weight is this factor times the average sample weight returned by setNormalField.
constexpr float kValueWeightPerSampleWeight = 4.0f;
constexpr float kGradientWeight = 0.0f;
constexpr SystemFunctor kSystemWeights{0.0, 1.0, 0.0};
constexpr double kColorDepthWeightBase = 16.0;

using ColorSample = ProjectiveData<Point3D<float>, float>;

// The cloud as stream records: colours on the scale 0..255, alpha dropped.
std::vector<OrientedColorPoint> streamRecords(const PointCloud& cloud) {
    // There is one record per cloud point, in the cloud's order.
    std::vector<OrientedColorPoint> records(cloud.points.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const CloudPoint& c = cloud.points[i];
        OrientedColorPoint& r = records[i];
        for (int a = 0; a < 3; ++a) {
            r.point.p[a] = c.position[a];
            r.point.n[a] = c.normal[a];
            // Colours are scaled by 255 here and divided by 255 again in outputMesh.
            r.color[a] = c.colour[a] * 255.0f;
        }
    }
    return records;
}

// Colour sums weighted by 16^(local depth), so that finer nodes dominate where colours are
// blended across depths.
void weightColorsByDepth(const Octree& tree, ColorField& colors) {
    // Each node with a colour entry is scaled in place; for example, local depth 3 multiplies the
    // sums by 16^3 = 4096.
    forEachNodeParallel(tree.root, tree.threads, [&](OctNode* node, int) {
        if (ColorSample* entry = colors.at(node))
            *entry *= float(std::pow(kColorDepthWeightBase, double(tree.localDepth(node))));
    });
}

// Vertices go back to cloud coordinates through toCloud, and colours go back to 0..1. Triangles
// keep their vertex indices.
std::shared_ptr<Mesh> outputMesh(const std::vector<TrimVertex>& vertices, const std::vector<TrimTriangle>& triangles,
                                 const Matrix4f& toCloud) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.reserve(vertices.size());
    mesh->colors.reserve(vertices.size());
    for (const TrimVertex& v : vertices) {
        const Point3D<float> p = toCloud.transformPoint(v.point);
        mesh->vertices.emplace_back(p[0], p[1], p[2]);
        mesh->colors.emplace_back(v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f);
    }
    mesh->triangles.reserve(triangles.size());
    for (const TrimTriangle& t : triangles) mesh->triangles.emplace_back(t[0], t[1], t[2]);
    mesh->computeBound();
    return mesh;
}

constexpr char kErrorPrefix[] = "[ERROR] ";
constexpr char kWarningPrefix[] = "[WARNING] ";

// Steps from the stream to the trimmed mesh, left null when no point yields a sample. False after
// a line to `errors`. Everything it made, temporary files included, is gone when it returns.
bool reconstruct(const PointCloud& cloud, const ReconParams& params, int threads,
                 const std::shared_ptr<ReconErrors>& errors, std::shared_ptr<Mesh>& mesh) {
    std::vector<OrientedColorPoint> records = streamRecords(cloud);
    MemoryOrientedPointStreamWithData<float, Point3D<float>> memoryStream(records.data(), records.size());
    Matrix4f toUnitCube;
    // toUnitCube is derived from the stream's bounds with scale 1.1, and its inverse toCloud maps
    // the output back.
    pointTransformFromBounds(memoryStream, kBoundingCubeScale, toUnitCube);
    const Matrix4f toCloud = Matrix4f::inverse(toUnitCube);
    TransformedOrientedPointStreamWithData<float, Point3D<float>> stream(toUnitCube, memoryStream);

    Octree tree;
    tree.reportTo(errors);
    if (!tree.init(threads)) return false;
    std::vector<PointSample> samples;
    std::vector<ColorSample> sampleColors;
    const int added = tree.initFromStream(stream, params.depth, false, samples, &sampleColors);
    // A count of 0 returns true with mesh still null, which means no sample was made. A negative
    // count returns false.
    if (added <= 0) return added == 0;
    // Swapping with an empty vector releases the records' capacity, which clear would keep.
    std::vector<OrientedColorPoint>().swap(records);

    // Every sample normal is negated before the normal field is built from the samples.
    parallelFor(threads, 0, int(samples.size()), [&](int i, int) { samples[i].sample.data.n *= -1.0f; });
    tree.renumberNodes();

    std::unique_ptr<DensityEstimate> density =
        tree.estimateDensity(samples, params.depth - kSplatDepthBelowMax, kSamplesPerCell);
    if (!density) return false;
    float averageSampleWeight = 0;
    std::unique_ptr<NormalField> normals = tree.setNormalField(samples, *density, averageSampleWeight);
    if (!normals) return false;
    std::vector<int> map;
    // finalizeTree renumbers the nodes, with map[new] holding the old number. The two sparse
    // fields made before it follow that renumbering, while their entries stay where they are.
    if (!tree.finalizeTree(kFullDepth, *normals, map)) return false;
    normals->remapIndices(map);
    density->remapIndices(map);

    NodeVector constraints = zeroNodeData(tree);
    addDivergenceConstraints(tree, kDivergenceWeights, *normals, constraints, params.depth);
    // The normals are needed only for the divergence constraints, so they are freed here.
    normals.reset();
    std::shared_ptr<InterpolationInfo> info = makeInterpolationInfo(
        tree, samples, kTargetValue, kAdaptiveExponent, kValueWeightPerSampleWeight * averageSampleWeight,
        kGradientWeight);
    addScreeningConstraints(tree, *info, constraints, params.depth);
    NodeVector solution;
    if (!solveMultigrid(tree, kSystemWeights, info.get(), constraints, params.depth, SolverInfo(), solution))
        return false;
    info.reset();
    NodeVector().swap(constraints);

    std::unique_ptr<CoredFileMeshData<TrimVertex>> coredMesh = CoredFileMeshData<TrimVertex>::open(params.tempDir, *errors);
    if (!coredMesh) return false;
    // The iso-value, colours and trim value all read the samples, so they are computed before the
    // samples are freed below.
    const float isoValue = estimateIsoValue(tree, solution, samples);
    std::unique_ptr<ColorField> colors = tree.setColorField(samples, sampleColors);
    if (!colors) return false;
    const float trimValue = trimValueForSamples(sampleValues(tree, *density, samples));
    std::vector<PointSample>().swap(samples);
    std::vector<ColorSample>().swap(sampleColors);
    weightColorsByDepth(tree, *colors);
    if (!extractIsoSurface(tree, density.get(), colors.get(), solution, isoValue, *coredMesh)) return false;
    colors.reset();
    density.reset();
    // The tree and the solution are freed before the mesh is read back, so their memory is not
    // held while the vertex and polygon arrays grow.
    tree.destroy();
    NodeVector().swap(solution);

    std::vector<TrimVertex> vertices;
    std::vector<TrimPolygon> polygons;
    if (!readCoredMesh(*coredMesh, vertices, polygons)) return false;
    coredMesh.reset();
    // The mesh is put in canonical order before trimming and triangulation.
    canonicalMeshOrder(vertices, polygons, threads);
    std::vector<TrimTriangle> triangles;
    trimMesh(vertices, polygons, triangles, trimValue, threads);
    mesh = outputMesh(vertices, triangles, toCloud);
    return true;
}

// The reconstruction's lines, in the order they were reported, each in the log with its severity's
// prefix; then how many did not fit the sink.
void logLines(const ReconErrors& errors) {
    for (const ReconErrors::Line& line : errors.lines()) {
        if (line.severity == ReconErrors::Severity::Error)
            LOG(ERROR) << kErrorPrefix << line.text;
        else
            LOG(WARNING) << kWarningPrefix << line.text;
    }
    const auto hidden = [&](ReconErrors::Severity severity) {
        const size_t count = errors.count(severity);
        // Only lines beyond kMaxLinesKept are counted as hidden; for example, a count of
        // kMaxLinesKept + 5 reports 5 more.
        return count > ReconErrors::kMaxLinesKept ? count - ReconErrors::kMaxLinesKept : 0;
    };
    if (const size_t n = hidden(ReconErrors::Severity::Error))
        LOG(ERROR) << "surface recon: " << n << " more error lines not shown";
    if (const size_t n = hidden(ReconErrors::Severity::Warning))
        LOG(WARNING) << "surface recon: " << n << " more warning lines not shown";
}

}  // namespace

std::shared_ptr<Mesh> surfaceRecon(const PointCloud& cloud, const ReconParams& params) {
    const auto start = std::chrono::steady_clock::now();
    // OMP_NUM_THREADS, where set, lowers the count below the processors'.
    const int threads = params.threads > 0 ? params.threads : std::max(1, omp_get_max_threads());
    // An empty cloud returns null before any error sink is made or anything is logged.
    if (cloud.points.empty()) return nullptr;

    const auto errors = std::make_shared<ReconErrors>();
    std::shared_ptr<Mesh> mesh;
    bool ok = false;
    try {
        ok = reconstruct(cloud, params, threads, errors, mesh);
    } catch (const std::bad_alloc&) {
        errors->error("Out of memory in the surface reconstruction");
    }
    logLines(*errors);
    // A stage that returned false without reporting a line still gets a generic log line.
    if (!ok && !errors->failed()) LOG(ERROR) << "surface recon failed";
    // Every error line is fatal to the reconstruction, whatever the stage returned.
    if (!ok || errors->failed() || !mesh) return nullptr;

    const auto elapsed = std::chrono::steady_clock::now() - start;
    LOG(INFO) << "surface recon elapse time:"
              << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
    return mesh;
}

}  // namespace PELK
