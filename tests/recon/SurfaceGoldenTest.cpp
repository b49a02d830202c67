// The reconstructed surface, hashed bit for bit, against the hash of a reference build: any change
// of the extraction's (or the solve's) arithmetic or of the canonical order shows here, on one and
// on eight threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>

#include "SurfaceFixtures.h"
#include "recon/SurfaceRecon.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

struct Fnv64 {
    uint64_t value = 1469598103934665603ull;
    void add(const void* data, size_t size) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
    }
};

uint64_t meshHash(const Mesh& mesh) {
    Fnv64 h;
    const uint64_t counts[3] = {mesh.vertices.size(), mesh.colors.size(), mesh.triangles.size()};
    h.add(counts, sizeof counts);
    for (const osg::Vec3f& v : mesh.vertices) h.add(v.ptr(), 3 * sizeof(float));
    for (const osg::Vec3f& c : mesh.colors) h.add(c.ptr(), 3 * sizeof(float));
    for (const osg::Vec3ui& t : mesh.triangles) h.add(t.ptr(), 3 * sizeof(unsigned));
    return h.value;
}

}  // namespace

TEST(SurfaceGolden, SameBitsAsTheReferenceOnOneAndEightThreads) {
    const struct {
        const char* name;
        PointCloud cloud;
        int depth;
        uint64_t hash;
        size_t vertices;
    } cases[] = {
        {"sphere", sphereCloud(20000, osg::Vec3d(), 1.0), 7, 0x661af1d38c7c7e20ull, 63906},
        // Sparse for depth 8: trimmed below the samples' own median density.
        {"hemisphere, trimmed", sphereCloud(60000, osg::Vec3d(), 1.0, true), 8, 0x98d5c00f2a683942ull, 32228},
    };
    TempDir dir("recon");
    for (const auto& c : cases)
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << " on " << threads << " threads");
            omp_set_num_threads(threads);
            const std::shared_ptr<Mesh> mesh = surfaceRecon(c.cloud, ReconParams{c.depth, dir.str()});
            ASSERT_TRUE(mesh);
            EXPECT_EQ(mesh->vertices.size(), c.vertices);
            EXPECT_EQ(meshHash(*mesh), c.hash) << std::hex << meshHash(*mesh);
        }
}
