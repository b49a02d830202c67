#pragma once
// Point clouds sampled from the scanned meshes of Debian's CGAL data (package libcgal-demo).
#include <filesystem>
#include <string>

#include "CgalPoissonPeer.h"
#include "render/PointCloud.h"

namespace vantrel_test {

// Extracts data/meshes/<name>.off from the CGAL data archive into `folder` and reads it; false
// (with a message) when the archive or the mesh is missing or unreadable.
bool loadScan(const std::string& name, const std::filesystem::path& folder, PlainMesh& mesh);

// `count` points spread over the mesh by area, each with its face's unit normal and a colour that
// follows the normal; the same points for the same seed.
PELK::PointCloud sampleSurface(const PlainMesh& mesh, int count, unsigned seed);

}  // namespace vantrel_test
