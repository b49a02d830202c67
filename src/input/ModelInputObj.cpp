#include "input/ModelInputObj.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <ext/stdio_filebuf.h>
#include <glog/logging.h>
#include <tiny_obj_loader.h>

#include "core/Model.h"
#include "input/LocalOrigin.h"
#include "input/ObjTextFilter.h"
#include "input/RegularFile.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

std::string trimmed(const std::string& text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

// Where a file named in an OBJ or MTL file lies: beside the OBJ file unless the name is
// absolute. Names written on Windows use backslashes.
std::string besideObj(const std::string& folder, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (folder.empty() || std::filesystem::path(name).is_absolute()) return name;
    return Util::pathCombine(folder, name);
}

// A colour channel within 0..1, as the tiles take it.
float unitColour(float c) { return std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f); }

// Vertex colours ("v x y z r g b") with a channel outside 0..1, which unitColour changes, and the
// largest channel of any vertex. Colours count only when every vertex line has them.
struct ColoursOutOfRange {
    size_t vertices = 0;
    float largest = 0.0f;
};
ColoursOutOfRange coloursOutOfRange(const tinyobj::attrib_t& attrib) {
    ColoursOutOfRange out;
    if (attrib.colors.size() != attrib.vertices.size()) return out;
    for (size_t v = 0; v + 2 < attrib.colors.size(); v += 3) {
        bool outside = false;
        for (size_t k = v; k < v + 3; ++k) {
            const float c = attrib.colors[k];
            outside = outside || !(c >= 0.0f && c <= 1.0f);
            if (c > out.largest) out.largest = c;
        }
        out.vertices += outside;
    }
    return out;
}

// A regular file opened as a stream; a name in a hostile file must not make the reader wait on
// a device or a pipe.
class FileStream {
public:
    explicit FileStream(const std::string& path) : fd_(openRegularFile(path, &why_)) {
        if (fd_ < 0) return;
        buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd_, std::ios::in);  // closes fd_
        stream_ = std::make_unique<std::istream>(buffer_.get());
    }
    bool isOpen() const { return stream_ != nullptr; }
    std::istream& stream() { return *stream_; }
    const std::string& why() const { return why_; }

private:
    std::string why_;
    int fd_;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
    std::unique_ptr<std::istream> stream_;
};

// Past the byte-order mark some Windows tools start a text file with.
void skipByteOrderMark(std::istream& in) {
    char head[3];
    in.read(head, 3);
    if (in.gcount() == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) return;
    in.clear();
    in.seekg(0);
}

// MTL files from the OBJ file's folder. (The loader's own file reader would split the folder at
// every ':' as a search path.)
class MtlReader : public tinyobj::MaterialReader {
public:
    explicit MtlReader(std::string folder) : folder_(std::move(folder)) {}
    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warning, std::string* error) override {
        const std::string file = besideObj(folder_, name);
        FileStream in(file);
        if (!in.isOpen()) {
            if (warning) *warning += "Material file [ " + file + " ] not found\n";
            if (missing_.insert(file).second) LOG_INPUT_WARNING << "material file not read:" << file;
            return false;
        }
        skipByteOrderMark(in.stream());
        tinyobj::LoadMtl(names, materials, &in.stream(), warning, error);
        read_.push_back(file);
        return true;
    }

    // The MTL files read, in the order read.
    const std::vector<std::string>& read() const { return read_; }

private:
    const std::string folder_;
    std::set<std::string> missing_;
    std::vector<std::string> read_;
};

// Builds the meshes of one OBJ load: shared materials and textures, de-indexed corners.
class ObjBuilder {
public:
    ObjBuilder(Model& model, const tinyobj::attrib_t& attrib, const std::vector<tinyobj::material_t>& materials,
               const std::vector<bool>& nonFinite, std::string folder, std::string path)
        : model_(model),
          attrib_(attrib),
          mtl_(materials),
          nonFinite_(nonFinite),
          folder_(std::move(folder)),
          path_(std::move(path)) {}

    void addShape(const tinyobj::shape_t& shape);
    // The meshes added, with their positions as read.
    const std::vector<ReadPositions>& meshes() const { return meshes_; }
    size_t droppedFaces() const { return droppedFaces_; }
    // Faces kept without normals because a corner's normal index is out of range.
    size_t facesWithBadNormals() const { return facesWithBadNormals_; }

private:
    struct Corner {
        int v, vn, vt;
    };
    std::shared_ptr<Material> material(int id);
    std::shared_ptr<Texture> texture(const std::string& name);
    bool validCorner(const tinyobj::index_t& index, Corner* corner) const;
    osg::Vec3d position(size_t v) const {
        return osg::Vec3d(attrib_.vertices[3 * v], attrib_.vertices[3 * v + 1], attrib_.vertices[3 * v + 2]);
    }
    void addMesh(const std::vector<Corner>& corners, int materialId);

    Model& model_;
    const tinyobj::attrib_t& attrib_;
    const std::vector<tinyobj::material_t>& mtl_;
    const std::vector<bool>& nonFinite_;  // per vertex, as written in the file
    const std::string folder_;
    const std::string path_;
    std::map<int, std::shared_ptr<Material>> materials_;
    std::map<std::string, std::shared_ptr<Texture>> textures_;
    std::vector<ReadPositions> meshes_;
    size_t droppedFaces_ = 0;
    size_t facesWithBadNormals_ = 0;
};

std::shared_ptr<Texture> ObjBuilder::texture(const std::string& name) {
    const std::string file = besideObj(folder_, name);
    const auto found = textures_.find(file);
    if (found != textures_.end()) return found->second;
    auto loaded = std::make_shared<Texture>();
    if (!isRegularFile(file) || !loaded->loadFile(file, true)) {
        LOG_INPUT_WARNING << "texture file not read:" << file << " model:" << path_;
        loaded = nullptr;
    } else {
        model_.textures.push_back(loaded);
    }
    textures_[file] = loaded;  // a file that failed is not tried again
    return loaded;
}

std::shared_ptr<Material> ObjBuilder::material(int id) {
    if (id < 0 || id >= static_cast<int>(mtl_.size())) id = -1;  // the default material
    auto& slot = materials_[id];
    if (slot) return slot;
    slot = std::make_shared<Material>();
    model_.materials.push_back(slot);
    if (id < 0) return slot;  // white, no textures
    const tinyobj::material_t& m = mtl_[id];
    slot->color.set(m.diffuse[0], m.diffuse[1], m.diffuse[2], 1.0f);
    const std::string diffuse = trimmed(m.diffuse_texname);
    if (!diffuse.empty()) slot->diffuseTexture = texture(diffuse);
    const std::string alpha = trimmed(m.alpha_texname);
    if (!alpha.empty()) slot->opacityTexture = texture(alpha);
    return slot;
}

bool ObjBuilder::validCorner(const tinyobj::index_t& index, Corner* corner) const {
    const auto inRange = [](int i, size_t count) { return i >= 0 && static_cast<size_t>(i) < count; };
    if (!inRange(index.vertex_index, attrib_.vertices.size() / 3)) return false;
    const size_t v = static_cast<size_t>(index.vertex_index);
    if (v < nonFinite_.size() && nonFinite_[v]) return false;
    // The loader itself gives infinity (or NaN) for a value beyond the double range; one beyond the
    // float range has no place in the meshes either.
    if (!fitsSinglePrecision(position(v))) return false;
    corner->v = index.vertex_index;
    corner->vn = inRange(index.normal_index, attrib_.normals.size() / 3) ? index.normal_index : -1;
    corner->vt = inRange(index.texcoord_index, attrib_.texcoords.size() / 2) ? index.texcoord_index : -1;
    return true;
}

void ObjBuilder::addShape(const tinyobj::shape_t& shape) {
    const tinyobj::mesh_t& mesh = shape.mesh;
    // Triangle corners of each material, in the order the materials first appear.
    std::vector<int> order;
    std::map<int, std::vector<Corner>> byMaterial;
    size_t offset = 0;
    for (size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
        const size_t count = mesh.num_face_vertices[f];
        if (offset + count > mesh.indices.size()) break;
        int materialId = f < mesh.material_ids.size() ? mesh.material_ids[f] : -1;
        if (materialId < 0 || materialId >= static_cast<int>(mtl_.size())) materialId = -1;
        std::vector<Corner> face(count);
        bool valid = count >= 3;
        bool badNormal = false;
        for (size_t k = 0; k < count && valid; ++k) {
            valid = validCorner(mesh.indices[offset + k], &face[k]);
            // The loader gives -1 for a corner written without a normal.
            badNormal = badNormal || (face[k].vn < 0 && mesh.indices[offset + k].normal_index != -1);
        }
        offset += count;
        if (!valid) {
            ++droppedFaces_;
            continue;
        }
        if (badNormal) ++facesWithBadNormals_;
        auto inserted = byMaterial.emplace(materialId, std::vector<Corner>());
        if (inserted.second) order.push_back(materialId);
        auto& corners = inserted.first->second;
        for (size_t k = 1; k + 1 < count; ++k) {  // faces come triangulated; a fan keeps any other whole
            corners.push_back(face[0]);
            corners.push_back(face[k]);
            corners.push_back(face[k + 1]);
        }
    }
    for (int id : order) addMesh(byMaterial[id], id);
}

// The loader leaves out a quad with an index past the vertices itself, with one warning line each.
size_t quadsSkippedByLoader(const std::string& warning) {
    static const std::string line = "Face with invalid vertex index found.";
    size_t count = 0;
    for (size_t at = warning.find(line); at != std::string::npos; at = warning.find(line, at + line.size())) ++count;
    return count;
}

// The materials that "usemtl" lines name and no MTL file defines, once each in file order, from
// the loader's warning lines.
std::vector<std::string> undefinedMaterials(const std::string& warning) {
    static const std::string head = "material [ '", tail = "' ] not found in .mtl\n";
    std::vector<std::string> names;
    for (size_t at = warning.find(head); at != std::string::npos; at = warning.find(head, at + head.size())) {
        const size_t first = at + head.size();
        const size_t last = warning.find(tail, first);
        if (last == std::string::npos) break;
        std::string name = warning.substr(first, last - first);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

void ObjBuilder::addMesh(const std::vector<Corner>& corners, int materialId) {
    auto mesh = std::make_shared<Mesh>();
    const bool withNormals =
        std::all_of(corners.begin(), corners.end(), [](const Corner& c) { return c.vn >= 0; });
    const bool withUvs = std::any_of(corners.begin(), corners.end(), [](const Corner& c) { return c.vt >= 0; });
    // The loader keeps vertex colours ("v x y z r g b") only when every vertex line has them.
    const bool withColors = attrib_.colors.size() == attrib_.vertices.size();
    struct Hash {
        size_t operator()(const std::tuple<int, int, int>& k) const {
            uint64_t h = static_cast<uint32_t>(std::get<0>(k));
            h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(std::get<1>(k));
            h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(std::get<2>(k));
            return static_cast<size_t>(h ^ (h >> 29));
        }
    };
    std::unordered_map<std::tuple<int, int, int>, uint32_t, Hash> vertexOf;
    std::vector<osg::Vec3d> positions;
    std::vector<uint32_t> indices;
    indices.reserve(corners.size());
    for (const Corner& c : corners) {
        const auto key = std::make_tuple(c.v, withNormals ? c.vn : -1, withUvs ? c.vt : -1);
        const auto inserted = vertexOf.emplace(key, static_cast<uint32_t>(positions.size()));
        if (inserted.second) {
            positions.push_back(position(static_cast<size_t>(c.v)));
            if (withNormals) {
                const tinyobj::real_t* n = &attrib_.normals[3 * static_cast<size_t>(c.vn)];
                mesh->normals.emplace_back(n[0], n[1], n[2]);
            }
            if (withColors) {
                const tinyobj::real_t* rgb = &attrib_.colors[3 * static_cast<size_t>(c.v)];
                mesh->colors.emplace_back(unitColour(rgb[0]), unitColour(rgb[1]), unitColour(rgb[2]));
            }
            if (withUvs) {
                if (c.vt >= 0) {
                    const tinyobj::real_t* t = &attrib_.texcoords[2 * static_cast<size_t>(c.vt)];
                    mesh->uvs.emplace_back(t[0], t[1]);
                } else {
                    mesh->uvs.emplace_back(0.0f, 0.0f);
                }
            }
        }
        indices.push_back(inserted.first->second);
    }
    for (size_t i = 0; i + 2 < indices.size(); i += 3) mesh->triangles.emplace_back(indices[i], indices[i + 1], indices[i + 2]);
    if (mesh->triangles.empty()) return;
    mesh->material = material(materialId);
    model_.meshes.push_back(mesh);
    model_.root->meshes.push_back(mesh);
    meshes_.push_back({mesh, std::move(positions)});
}

}  // namespace

bool ModelInputObj::load(Model& model) {
    // A path without a folder part looks for its MTL and texture files in the current folder.
    std::string folder;
    Util::pathSplit(path, &folder, nullptr, nullptr);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    FileStream in(path);
    MtlReader mtlReader(folder);
    if (!in.isOpen()) {
        LOG(ERROR) << "load obj failed:" << path << " cannot open file: " << in.why();
        return false;
    }
    ObjTextFilter filter(*in.stream().rdbuf());
    std::istream text(&filter);
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &text, &mtlReader, true, false)) {
        LOG(ERROR) << "load obj failed:" << path << " " << error;
        return false;
    }
    if (shapes.empty()) {
        LOG(ERROR) << "no shapes in obj:" << path << " " << error;
        return false;
    }
    if (!model.root) model.root = std::make_shared<ModelNode>();
    model.sideFiles = mtlReader.read();
    ObjBuilder builder(model, attrib, materials, filter.nonFiniteVertices(), folder, path);
    for (const auto& shape : shapes) builder.addShape(shape);
    keepPositions(*model.root, builder.meshes());
    const size_t dropped = builder.droppedFaces() + 2 * quadsSkippedByLoader(warning);
    if (dropped > 0)
        LOG_INPUT_WARNING << "obj faces with vertex indices out of range or non-finite vertices dropped:" << dropped
                          << " file:" << path;
    if (builder.facesWithBadNormals() > 0)
        LOG_INPUT_WARNING << "obj faces with normal indices out of range, normals left out:"
                          << builder.facesWithBadNormals() << " file:" << path;
    const ColoursOutOfRange colours = coloursOutOfRange(attrib);
    if (colours.vertices > 0)
        LOG_INPUT_WARNING << "obj vertex colours outside 0..1 clamped:" << colours.vertices << " of "
                          << attrib.vertices.size() / 3 << " vertices (largest channel " << colours.largest
                          << (colours.largest > 1.0f ? ", colours written as 0..255 show as white" : "")
                          << ") file:" << path;
    const std::vector<std::string> undefined = undefinedMaterials(warning);
    if (!undefined.empty()) {
        constexpr size_t kNamed = 8;
        std::string names;
        for (size_t k = 0; k < undefined.size() && k < kNamed; ++k) names += (k == 0 ? "" : ",") + undefined[k];
        if (undefined.size() > kNamed) names += " and " + std::to_string(undefined.size() - kNamed) + " more";
        LOG_INPUT_WARNING << "obj materials no mtl file defines, left untextured:" << names << " file:" << path;
    }
    if (model.meshes.empty()) {
        LOG(ERROR) << "obj has no usable face:" << path;
        return false;
    }
    model.computeBound();
    return true;
}

}  // namespace PELK
