// Topology of many coincident copies of one textured quad (a thousand inputs of the same model
// end up in one node): colocal rings, face groups, opposite edges, and the whole AddMesh. The
// times should grow about linearly with the copies; the ratios to 100 copies are measured in
// this run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/Atlas.h"
#include "atlas/AtlasMesh.h"
#include "atlas/Hooks.h"

using namespace atlas::internal;

namespace {

void printMachine()
{
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("cores: %u hardware threads, %ld online; load average %s\n", std::thread::hardware_concurrency(),
                sysconf(_SC_NPROCESSORS_ONLN), load.c_str());
}

// `copies` unwelded quads of two triangles over the same unit square: four rings of `copies`
// vertices, every edge with `copies` colocal copies.
atlas_test::MeshData coincidentQuads(uint32_t copies)
{
    atlas_test::MeshData mesh;
    for (uint32_t c = 0; c < copies; c++) {
        const uint32_t base = mesh.vertexCount();
        mesh.addVertex(0, 0, 0);
        mesh.addVertex(1, 0, 0);
        mesh.addVertex(1, 1, 0);
        mesh.addVertex(0, 1, 0);
        mesh.addFace(base, base + 1, base + 2);
        mesh.addFace(base, base + 2, base + 3);
    }
    return mesh;
}

AtlasMesh* inputMesh(const atlas_test::MeshData& data)
{
    AtlasMesh* mesh = create<AtlasMesh>(1.192092896e-07f, data.vertexCount(),
                                        static_cast<uint32_t>(data.indices.size() / 3),
                                        MeshFlags::HasFaceGroups | MeshFlags::HasIgnoredFaces, 0u);
    for (uint32_t v = 0; v < data.vertexCount(); v++)
        mesh->addVertex(Vector3(data.positions[v * 3], data.positions[v * 3 + 1], data.positions[v * 3 + 2]));
    for (size_t i = 0; i + 2 < data.indices.size(); i += 3)
        mesh->addFace(data.indices[i], data.indices[i + 1], data.indices[i + 2]);
    return mesh;
}

template <class F>
double seconds(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Times {
    double rings = 1e30, groups = 1e30, opposite = 1e30, addMesh = 1e30;
    uint32_t groupCount = 0;
};

// Best of three runs of each step.
Times measure(uint32_t copies)
{
    const atlas_test::MeshData data = coincidentQuads(copies);
    Times t;
    for (int run = 0; run < 3; run++) {
        AtlasMesh* mesh = inputMesh(data);
        t.rings = std::min(t.rings, seconds([&] { mesh->buildColocalRings(); }));
        t.groups = std::min(t.groups, seconds([&] { mesh->buildFaceGroups(); }));
        t.opposite = std::min(t.opposite, seconds([&] { mesh->buildOppositeEdges(); }));
        t.groupCount = mesh->faceGroupCount();
        destroy(mesh);
        atlas::AtlasMeshInput in;
        in.vertexCount = data.vertexCount();
        in.positions = data.positions.data();
        in.positionStride = 12;
        in.indexCount = static_cast<uint32_t>(data.indices.size());
        in.indices = data.indices.data();
        in.indexFormat = atlas::IndexFormat::UInt32;
        atlas::Atlas* atlas = atlas::CreateAtlas();
        t.addMesh = std::min(t.addMesh, seconds([&] {
                                 atlas::AddMesh(atlas, in);
                                 atlas::AddMeshJoin(atlas);
                             }));
        atlas::DestroyAtlas(atlas);
    }
    return t;
}

}  // namespace

// The copy counts may be given as arguments (100 200 1000 by default); the first is the base of
// the ratios.
int main(int argc, char** argv)
{
    atlas::SetPrint(nullptr, false);
    printMachine();
    std::vector<uint32_t> counts = {100, 200, 1000};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; i++)
            counts.push_back(static_cast<uint32_t>(std::max(1l, std::strtol(argv[i], nullptr, 10))));
    }
    std::vector<Times> times;
    for (uint32_t copies : counts) {
        times.push_back(measure(copies));
        const Times& t = times.back();
        std::printf("%5u copies (%5u faces, %4u face groups): rings %8.3f ms, face groups %8.3f ms, opposite edges "
                    "%8.3f ms, AddMesh %8.3f ms\n",
                    copies, 2 * copies, t.groupCount, t.rings * 1e3, t.groups * 1e3, t.opposite * 1e3,
                    t.addMesh * 1e3);
        std::fflush(stdout);
    }
    for (size_t i = 1; i < times.size(); i++)
        std::printf("%u / %u copies (x%.0f): face groups x%.1f, opposite edges x%.1f, AddMesh x%.1f\n", counts[i],
                    counts[0], double(counts[i]) / counts[0], times[i].groups / times[0].groups,
                    times[i].opposite / times[0].opposite, times[i].addMesh / times[0].addMesh);
    printMachine();
    return 0;
}
