/*
 * Reads an FBX file into a Model through the Fbx layer. load creates a manager and scene, imports
 * the file, brings it to Z up, right-handed metres, triangulates it, resolves its textures and
 * then walks its node tree, converting each node's materials and meshes. FbxLinks is shared
 * through the walk: it keeps each texture, material and mesh converted once, lets instanced meshes
 * reuse the first node's output, and counts dropped triangles. convertFbxMesh splits triangles by
 * material slot into one index array and compacts each sub-mesh's vertices with meshoptimizer.
 * getBound imports geometry only and returns the box of the normalised scene.
 */
#include "input/ModelInputFbx.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include <glog/logging.h>
#include <meshoptimizer.h>

#include "core/Model.h"
#include "input/FiniteMesh.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/FbxManager.h"
#include "platform/fbx/FbxScene.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

constexpr char sceneName[] = "My Scene";

void destroy(std::unique_ptr<Fbx::Manager>& manager, std::unique_ptr<Fbx::Scene>& scene) {
    // The scene, made by the manager, is released before it.
    scene.reset();
    manager.reset();
}

// The name of a unit of that many centimetres, or its size in centimetres.
std::string unitName(double centimetresPerUnit) {
    static const std::pair<double, const char*> named[] = {
        {0.1, "millimetre"}, {1.0, "centimetre"}, {2.54, "inch"},    {10.0, "decimetre"},  {30.48, "foot"},
        {91.44, "yard"},     {100.0, "metre"},    {1e5, "kilometre"}, {160934.4, "mile"}};
    // The file stores the factor as a float.
    for (const auto& unit : named)
        if (std::fabs(centimetresPerUnit - unit.first) <= 1e-6 * unit.first) return unit.second;
    std::ostringstream text;
    // A factor of 5 gives "of 5 cm", so the note reads "FBX unit of 5 cm".
    text << "of " << centimetresPerUnit << " cm";
    return text.str();
}

// What bringing a scene stated in `axis` and `centimetresPerUnit` into Z up, right-handed metres
// does, for the input's console line: "FBX unit centimetre (UnitScaleFactor 1) and Y up applied:
// scaled by 0.01, turned to Z up". Empty when the scene is in that frame already.
std::string conversionNote(const Fbx::AxisSystem& axis, double centimetresPerUnit) {
    const Fbx::AxisSystem target = Fbx::AxisSystem::zUpRightHanded();
    const double scale = centimetresPerUnit / Fbx::Scene::centimetresPerMetre;
    std::ostringstream stated, applied;
    if (scale != 1.0) {
        stated << "FBX unit " << unitName(centimetresPerUnit) << " (UnitScaleFactor " << centimetresPerUnit << ")";
        applied << "scaled by " << scale;
    }
    if (axis != target) {
        // The axis part joins a unit part with " and ", or starts the note itself: a metre file
        // with Y up gives "FBX Y up applied: turned to Z up".
        const std::string separator = scale != 1.0 ? " and " : "FBX ";
        const std::string turned = scale != 1.0 ? ", turned to " : "turned to ";
        static const char axisNames[] = "XYZ";
        // A different up axis or up direction is stated as the up axis alone. Only when the up
        // axis matches but the other axes differ are both whole systems described.
        if (axis.up != target.up || axis.upSign != target.upSign) {
            stated << separator << (axis.upSign < 0 ? "-" : "") << axisNames[axis.up] << " up";
            applied << turned << "Z up";
        } else {
            stated << separator << "axes " << axis.describe();
            applied << turned << target.describe();
        }
        // A left-handed file's axes map onto right-handed ones by a reflection.
        if (!axis.rightHanded()) applied << ", mirrored to right-handed";
    }
    // Nothing applied means neither the scale nor the axes change, and then nothing was stated
    // either.
    if (applied.str().empty()) return std::string();
    return stated.str() + " applied: " + applied.str();
}

// Z up, right-handed, metres: the frame every FBX scene is brought into. Returns what that did
// (conversionNote).
std::string normalizeScene(Fbx::Scene& scene) {
    // The note is taken before converting, because conversion changes the axis system the scene
    // reports.
    const std::string note = conversionNote(scene.axisSystem(), scene.unitScaleFactor());
    const Fbx::AxisSystem target = Fbx::AxisSystem::zUpRightHanded();
    if (scene.axisSystem() != target) scene.convertAxisSystem(target);
    // The unit conversion is called for every scene, while the axis conversion only runs when the
    // axes differ.
    scene.convertUnit(Fbx::Scene::centimetresPerMetre);
    return note;
}

// Names written on Windows: "C:\..." and "\\server\..." are absolute too.
bool isAbsoluteName(const std::string& name) {
    if (name.empty()) return false;
    // A leading slash or backslash covers "/x", "\x" and "\\server\x". "C:\x" and "C:/x" are
    // absolute, but "C:x" is not and is joined to the file's folder.
    if (name[0] == '/' || name[0] == '\\') return true;
    return name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           (name[2] == '\\' || name[2] == '/');
}

std::string withSlashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The file name of a name written with either separator.
std::string fileNameOf(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Only regular files are opened: a name in a scene must not make the reader wait on a device.
bool isRegularFile(const std::string& path) {
    std::error_code ec;
    // The error_code overload turns a failed status query into false instead of an exception.
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

std::shared_ptr<Texture> textureFromFile(Model& model, const std::string& path) {
    // Looking up by path lets several scene textures that name the same image share one Texture.
    for (const auto& texture : model.textures)
        if (texture && texture->path == path) return texture;
    if (!isRegularFile(path)) return nullptr;
    return model.getTexture(path);
}

// An image embedded in the file, decoded from memory; named as if it lay in the .fbm folder.
std::shared_ptr<Texture> textureFromContent(Model& model, const std::string& label,
                                            const std::vector<unsigned char>& content) {
    // The label carries the .fbm folder, so an embedded image and a file of the same name in that
    // folder share one Texture. A failed decode returns null, and the caller then falls back to
    // files.
    for (const auto& texture : model.textures)
        if (texture && texture->path == label) return texture;
    auto texture = std::make_shared<Texture>();
    std::istringstream bytes(std::string(content.begin(), content.end()));
    if (!texture->readImage(bytes, false)) return nullptr;
    texture->path = label;
    model.textures.push_back(texture);
    return texture;
}

}  // namespace

bool initializeFbxSdk(std::unique_ptr<Fbx::Manager>& manager, std::unique_ptr<Fbx::Scene>& scene) {
    manager = Fbx::Manager::create();
    if (!manager) {
        LOG(ERROR) << "Error: Unable to create FBX Manager!";
        return false;
    }
    LOG(INFO) << "Autodesk FBX SDK version:" << manager->version();
    // The layer loads no plug-ins: nothing is taken from the program's folder.
    scene = manager->createScene(sceneName);
    if (!scene) {
        LOG(ERROR) << "Error: Unable to create FBX scene!";
        return false;
    }
    return true;
}

bool importFbxScene(Fbx::Manager& manager, Fbx::Scene& scene, const std::string& utf8Path) {
    int sdkMajor = 0, sdkMinor = 0, sdkRevision = 0;
    // The SDK's own format version is read here but logged only after the importer initialises.
    manager.fileFormatVersion(sdkMajor, sdkMinor, sdkRevision);
    auto importer = manager.createImporter();
    const bool initialized = importer->initialize(utf8Path);
    int fileMajor = 0, fileMinor = 0, fileRevision = 0;
    // The file's version is read even when initialisation fails, so that an InvalidFileVersion
    // error can report it.
    importer->fileVersion(fileMajor, fileMinor, fileRevision);
    if (!initialized) {
        LOG(ERROR) << "FbxImporter::Initialize() failed:" << importer->status().errorText;
        if (importer->status().code == Fbx::StatusCode::InvalidFileVersion)
            LOG(ERROR) << "FBX file format version for file:" << utf8Path << "." << fileMajor << fileMinor
                       << fileRevision;
        return false;
    }
    LOG(INFO) << "FBX SDK version is:" << sdkMajor << "." << sdkMinor << "." << sdkRevision;
    Fbx::IOSettings& settings = manager.ioSettings();
    // The flags are set only for FBX input; other formats import with the manager's settings as
    // they are.
    if (importer->isFbx()) {
        LOG(INFO) << "fbx file " << utf8Path << " format version is:" << fileMajor << "." << fileMinor << "."
                  << fileRevision;
        settings.materials = true;
        settings.textures = true;
        settings.animation = true;
    }
    if (!importer->import(scene, settings)) {
        LOG(ERROR) << "FbxImporter::Import() failed:" << importer->status().errorText;
        return false;
    }
    // The scene's check findings are warnings only and do not fail the import.
    for (const std::string& detail : scene.checkDetails())
        LOG_INPUT_WARNING << "fbx check error:" << Util::UTF8_To_string(detail);
    return true;
}

void loadFbxTextures(const Fbx::Scene& scene, Model& model, const std::string& fileFolder,
                     const std::string& fbmFolder, FbxLinks& links) {
    std::set<std::string> missing;  // named once each, however many textures use them
    for (const auto& entry : scene.textures()) {
        const Fbx::FileTexture* fileTexture = entry.get();
        // A texture already linked is resolved once; empty entries are skipped.
        if (!fileTexture || links.textures.count(fileTexture)) continue;
        const std::string name = Util::UTF8_To_string(fileTexture->fileName);
        const std::string fileName = fileNameOf(name);
        std::shared_ptr<Texture> texture;
        // Embedded content is tried first, and only with a file name to build its label from.
        if (!fileTexture->content.empty() && !fileName.empty())
            texture = textureFromContent(model, fbmFolder + fileName, fileTexture->content);
        // The name as stored (a relative one is relative to the file), with either separator.
        for (const std::string& candidate : {name, withSlashes(name)}) {
            // The first hit stops the search. For "tex\wood.png" the tries are fileFolder +
            // "tex\wood.png", then fileFolder + "tex/wood.png", then fileFolder + "wood.png", then
            // the .fbm folder + "wood.png".
            if (texture || candidate.empty()) break;
            texture = textureFromFile(model, isAbsoluteName(candidate) ? candidate : fileFolder + candidate);
        }
        // Beside the file, then in its .fbm folder.
        if (!texture && !fileName.empty()) texture = textureFromFile(model, fileFolder + fileName);
        if (!texture && !fileName.empty()) texture = textureFromFile(model, fbmFolder + fileName);
        // An unresolved texture gets no link, so materials that use it end up without that
        // texture.
        if (texture)
            links.textures[fileTexture] = texture;
        else if (!name.empty() && missing.insert(name).second)
            LOG_INPUT_WARNING << "texture file not read:" << name << " (looked beside the file in:" << fileFolder
                              << ")";
    }
}

std::shared_ptr<Texture> getPropertyTexture(const Fbx::SurfaceMaterial& material, const std::string& property,
                                            const FbxLinks& links) {
    // Null when the property has no texture or the texture was never resolved by loadFbxTextures.
    const Fbx::FileTexture* fileTexture = material.textureOf(property);
    if (!fileTexture) return nullptr;
    const auto it = links.textures.find(fileTexture);
    return it == links.textures.end() ? nullptr : it->second;
}

std::shared_ptr<Material> createFbxMaterial(const Fbx::SurfaceMaterial& material, Model& model,
                                            const FbxLinks& links) {
    auto out = std::make_shared<Material>();
    // The material enters the model's list as soon as it is made; the caller caches it per scene
    // material in links.
    model.materials.push_back(out);
    // A missing diffuse colour gives white. Opacity is set only when the file has one; otherwise
    // the Material's own default stays.
    const osg::Vec3d diffuse = material.diffuseColor.value_or(osg::Vec3d(1.0, 1.0, 1.0));
    out->color.r() = static_cast<float>(diffuse.x());
    out->color.g() = static_cast<float>(diffuse.y());
    out->color.b() = static_cast<float>(diffuse.z());
    out->diffuseTexture = getPropertyTexture(material, "DiffuseColor", links);
    if (material.opacity) out->opacity = static_cast<float>(*material.opacity);
    // The texture of the transparency colour serves as the opacity texture.
    out->opacityTexture = getPropertyTexture(material, "TransparentColor", links);
    return out;
}

bool convertFbxNodeContent(const Fbx::Node& node, Model& model, const std::shared_ptr<ModelNode>& modelNode,
                           FbxLinks& links) {
    // One entry per slot, empty ones included, so that slot numbers stay material indices.
    std::vector<std::shared_ptr<Material>> materials;
    materials.reserve(node.materials.size());
    for (const Fbx::SurfaceMaterial* slot : node.materials) {
        if (!slot) {
            materials.push_back(nullptr);
            continue;
        }
        // operator[] inserts an empty link the first time, so a scene material used by several
        // nodes becomes exactly one Material.
        auto& link = links.materials[slot];
        if (!link) link = createFbxMaterial(*slot, model, links);
        materials.push_back(link);
    }
    // Only mesh nodes produce geometry; nodes with other attributes still have their materials
    // built into the model.
    if (node.attribute == Fbx::NodeAttribute::Mesh && node.mesh)
        return convertFbxMesh(*node.mesh, model, modelNode, materials, links);
    return true;
}

bool convertFbxNode(const Fbx::Node& node, Model& model, const std::shared_ptr<ModelNode>& parent, FbxLinks& links) {
    // Depth first without recursion: a file's node tree may be deeper than the stack allows.
    std::vector<std::pair<const Fbx::Node*, std::shared_ptr<ModelNode>>> stack{{&node, parent}};
    while (!stack.empty()) {
        const Fbx::Node* current = stack.back().first;
        const std::shared_ptr<ModelNode> owner = stack.back().second;
        stack.pop_back();
        auto modelNode = std::make_shared<ModelNode>();
        modelNode->name = Util::UTF8_To_string(current->name);
        // Only the starting node can lack an owner, and without a parent it becomes the model's
        // root.
        if (owner)
            owner->children.push_back(modelNode);
        else
            model.root = modelNode;
        if (current->attribute != Fbx::NodeAttribute::None) {
            // The matrix alone places the node's geometry: geometric offset, then the global
            // transform (which holds the ancestors' transforms).
            modelNode->matrix = current->geometricTransform * current->evaluateGlobalTransform();
            // A failing mesh stops the whole walk; nodes built so far stay in the model.
            if (!convertFbxNodeContent(*current, model, modelNode, links)) return false;
        }
        // Children are pushed in reverse, so they are popped, converted and appended in file
        // order.
        for (auto child = current->children.rbegin(); child != current->children.rend(); ++child)
            if (*child) stack.emplace_back(*child, modelNode);
    }
    return true;
}

bool convertFbxMesh(const Fbx::Mesh& mesh, Model& model, const std::shared_ptr<ModelNode>& node,
                    const std::vector<std::shared_ptr<Material>>& materials, FbxLinks& links) {
    // An instance: the first node's meshes serve this node too, under its own matrix.
    const auto linked = links.meshes.find(&mesh);
    if (linked != links.meshes.end()) {
        // The first node's Mesh objects are appended to this node's list, not copied, so several
        // nodes share them.
        if (linked->second && linked->second != node)
            node->meshes.insert(node->meshes.end(), linked->second->meshes.begin(), linked->second->meshes.end());
        return true;
    }
    // The mesh is linked before conversion, so a later instance never converts it again, even when
    // it produced nothing.
    links.meshes[&mesh] = node;
    if (!mesh.node) return true;

    const std::string& nodeName = node->name;
    const int polygonCount = mesh.polygonCount();
    const int controlPointCount = mesh.controlPointCount();

    // Sub-meshes by material slot; a map keeps a file's absurd slot numbers from sizing anything.
    std::map<int, SubMesh> subMeshes;
    // Per-polygon slots are used only with one slot index per polygon; any other mapping puts
    // every polygon in slot 0.
    const bool byMaterial = mesh.materials.mapping == Fbx::Mapping::ByPolygon &&
                            mesh.materials.indices.size() == static_cast<size_t>(polygonCount) && polygonCount > 0;
    const auto slotOf = [&](int polygon) {
        // A negative slot is no material of the node's; such polygons join slot 0.
        return byMaterial ? std::max(0, mesh.materials.indices[static_cast<size_t>(polygon)]) : 0;
    };
    // The first pass counts triangles per slot. The next loop turns the counts into offsets in one
    // shared index array: counts {0: 2, 3: 1} give offsets 0 and 6. The counts are then reset to
    // serve as fill cursors, and std::map visits the slots in ascending order.
    for (int j = 0; j < polygonCount; ++j) ++subMeshes[slotOf(j)].triangleCount;
    int offset = 0;
    for (auto& entry : subMeshes) {
        entry.second.indexOffset = offset;
        offset += 3 * entry.second.triangleCount;
        entry.second.triangleCount = 0;
    }

    const bool hasNormals = mesh.normals.present();
    const bool hasUVs = mesh.uvs.present();
    // Vertices are shared per control point only if every attribute present is stored per control
    // point. Otherwise each triangle corner gets its own vertex, three per polygon.
    const bool byControlPoint = (!hasNormals || mesh.normals.mapping == Fbx::Mapping::ByControlPoint) &&
                                (!hasUVs || mesh.uvs.mapping == Fbx::Mapping::ByControlPoint);
    const uint64_t vertexCount = byControlPoint ? static_cast<uint64_t>(controlPointCount) : 3ull * polygonCount;
    // Indices are 32-bit, so a mesh needing more vertices cannot be held.
    if (vertexCount > UINT32_MAX) {
        LOG(ERROR) << "fbx mesh has too many vertices:" << nodeName << " " << vertexCount;
        return false;
    }
    // Zero-filled, so absent normals and texture coordinates come out as zeros.
    std::vector<PackedVertex> vertices(static_cast<size_t>(vertexCount), PackedVertex{0, 0, 0, 0, 0, 0, 0, 0});
    const auto setPosition = [&](PackedVertex& v, const osg::Vec3d& p) {
        v.x = static_cast<float>(p.x());
        v.y = static_cast<float>(p.y());
        v.z = static_cast<float>(p.z());
    };
    const auto setNormal = [](PackedVertex& v, const osg::Vec3d& n) {
        v.nx = static_cast<float>(n.x());
        v.ny = static_cast<float>(n.y());
        v.nz = static_cast<float>(n.z());
    };
    const auto setUV = [](PackedVertex& v, const osg::Vec2d& uv) {
        v.u = static_cast<float>(uv.x());
        v.v = static_cast<float>(uv.y());
    };
    if (byControlPoint) {
        for (int i = 0; i < controlPointCount; ++i) {
            PackedVertex& v = vertices[static_cast<size_t>(i)];
            setPosition(v, mesh.controlPoints[static_cast<size_t>(i)]);
            osg::Vec3d normal;
            osg::Vec2d uv;
            if (hasNormals) {
                // An attribute index outside its array fails the whole mesh, and with it the load.
                if (!mesh.normals.valueAt(static_cast<size_t>(i), normal)) {
                    LOG(ERROR) << "fbx normal index out of range:" << nodeName << " control point " << i;
                    return false;
                }
                setNormal(v, normal);
            }
            if (hasUVs) {
                if (!mesh.uvs.valueAt(static_cast<size_t>(i), uv)) {
                    LOG(ERROR) << "fbx uv index out of range:" << nodeName << " control point " << i;
                    return false;
                }
                setUV(v, uv);
            }
        }
    }

    std::vector<uint32_t> indices(3 * static_cast<size_t>(polygonCount), 0);
    for (int j = 0; j < polygonCount; ++j) {
        // After triangulation, any polygon that is not a triangle fails the load.
        if (mesh.polygonSize(j) != 3) {
            LOG(ERROR) << "fbx polygon is not a triangle:" << nodeName << " polygon " << j;
            return false;
        }
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const int c = mesh.polygonVertex(j, k);
            inside = inside && c >= 0 && c < controlPointCount;
        }
        // A corner outside the control points drops just this triangle, and the drop is counted.
        if (!inside) {
            ++links.droppedTriangles;
            continue;
        }
        SubMesh& sub = subMeshes[slotOf(j)];
        // slot is the next free place in this sub-mesh's range of the shared array.
        const size_t slot = static_cast<size_t>(sub.indexOffset) + 3 * static_cast<size_t>(sub.triangleCount);
        for (int k = 0; k < 3; ++k) {
            const int c = mesh.polygonVertex(j, k);
            if (byControlPoint) {
                indices[slot + k] = static_cast<uint32_t>(c);
                continue;
            }
            // Corner vertex 3j + k belongs to this corner alone. The vertices of dropped triangles
            // are simply never referenced, and vertex compaction leaves them out.
            const size_t n = 3 * static_cast<size_t>(j) + k;
            indices[slot + k] = static_cast<uint32_t>(n);
            PackedVertex& v = vertices[n];
            setPosition(v, mesh.controlPoints[static_cast<size_t>(c)]);
            osg::Vec3d normal;
            osg::Vec2d uv;
            if (hasNormals) {
                if (!mesh.polygonVertexNormal(j, k, normal)) {
                    LOG(ERROR) << "fbx normal index out of range:" << nodeName << " polygon " << j;
                    return false;
                }
                setNormal(v, normal);
            }
            if (hasUVs) {
                if (!mesh.polygonVertexUV(j, k, uv)) {
                    LOG(ERROR) << "fbx uv index out of range:" << nodeName << " polygon " << j;
                    return false;
                }
                setUV(v, uv);
            }
        }
        const auto placed = [&](int k) {
            const PackedVertex& v = vertices[indices[slot + k]];
            return isFinitePoint(osg::Vec3f(v.x, v.y, v.z));
        };
        // Left out by not counting it: the sub-mesh's next triangle takes its slot.
        if (!placed(0) || !placed(1) || !placed(2)) {
            ++links.droppedTriangles;
            continue;
        }
        // Only counted triangles reach the mesh; indices written past the final count in a range
        // are never read.
        ++sub.triangleCount;
    }

    for (const auto& entry : subMeshes) {
        const SubMesh& sub = entry.second;
        if (sub.triangleCount == 0) continue;
        auto out = std::make_shared<Mesh>();
        const size_t slot = static_cast<size_t>(entry.first);
        // A slot beyond the node's list gets a material of its own, outside the model's list.
        out->material = slot < materials.size() ? materials[slot] : std::make_shared<Material>();
        const size_t cornerCount = 3 * static_cast<size_t>(sub.triangleCount);
        uint32_t* corners = indices.data() + sub.indexOffset;
        std::vector<PackedVertex> compact(cornerCount);
        // meshoptimizer copies the vertices in order of first use into compact, rewrites the
        // corners in place to index compact, and returns how many distinct vertices were used.
        // Each sub-mesh therefore holds only its own vertices. compact is sized by the corner
        // count, the most distinct vertices a sub-mesh can use.
        const size_t used = meshopt_optimizeVertexFetch(compact.data(), corners, cornerCount, vertices.data(),
                                                        vertices.size(), sizeof(PackedVertex));
        out->triangles.reserve(static_cast<size_t>(sub.triangleCount));
        for (size_t t = 0; t < cornerCount; t += 3)
            out->triangles.emplace_back(corners[t], corners[t + 1], corners[t + 2]);
        out->vertices.reserve(used);
        // Normals and texture coordinates are filled only when the file has them, so those lists
        // are either vertex-length or empty.
        if (hasNormals) out->normals.reserve(used);
        if (hasUVs) out->uvs.reserve(used);
        for (size_t i = 0; i < used; ++i) {
            const PackedVertex& v = compact[i];
            out->vertices.emplace_back(v.x, v.y, v.z);
            if (hasNormals) out->normals.emplace_back(v.nx, v.ny, v.nz);
            if (hasUVs) out->uvs.emplace_back(v.u, v.v);
        }
        out->computeBound();
        model.meshes.push_back(out);
        node->meshes.push_back(out);
    }
    return true;
}

void installFbxInput() {
    // Registering "fbx" replaces any reader registered earlier for that extension.
    ModelInput::registerReader("fbx", [](const std::string& path) { return std::make_shared<ModelInputFbx>(path); });
}

bool ModelInputFbx::load(Model& model) {
    std::unique_ptr<Fbx::Manager> manager;
    std::unique_ptr<Fbx::Scene> scene;
    // destroy runs on every exit path so the scene is released before the manager.
    if (!initializeFbxSdk(manager, scene)) {
        destroy(manager, scene);
        return false;
    }
    if (!importFbxScene(*manager, *scene, Util::string_To_UTF8(path))) {
        LOG(INFO) << "load fbx failed:" << path;
        destroy(manager, scene);
        return false;
    }
    // The scene is normalised before triangulating and converting, so meshes and matrices come out
    // in Z up metres.
    const std::string conversion = normalizeScene(*scene);
    // Said once a file, where its model is read (not where its box is).
    if (!conversion.empty()) LOG_INPUT_WARNING << "input " << path << ": " << conversion;
    if (!scene->triangulate()) {
        LOG(ERROR) << "fbx triangulation failed:" << path;
        destroy(manager, scene);
        return false;
    }

    std::string folder, name;
    Util::pathSplit(path, &folder, &name, nullptr);
    // A path without a folder part names a file in the current folder.
    const std::string fileFolder = folder.empty() ? std::string() : folder + Util::pathSeparator();
    const std::string fbmFolder = Util::pathCombine(folder, name + ".fbm") + Util::pathSeparator();
    FbxLinks links;
    // Textures are resolved before the node walk, so that createFbxMaterial finds them in links.
    loadFbxTextures(*scene, model, fileFolder, fbmFolder, links);
    // A null parent makes the scene's root node the model's root.
    const bool converted = convertFbxNode(*scene->rootNode(), model, nullptr, links);
    // The scene is released once conversion is done; the scene pointers kept as keys in links are
    // not used afterwards.
    destroy(manager, scene);
    // Dropped triangles are reported in one line per file, only after a successful conversion.
    if (converted && links.droppedTriangles > 0)
        LOG_INPUT_WARNING << "fbx triangles with a control point index out of range or a non-finite vertex dropped:"
                          << links.droppedTriangles << " file:" << path;
    if (!converted) LOG(INFO) << "load fbx failed:" << path;
    return converted;
}

osg::BoundingBoxd ModelInputFbx::getBound() {
    osg::BoundingBoxd box;  // empty
    std::unique_ptr<Fbx::Manager> manager;
    std::unique_ptr<Fbx::Scene> scene;
    if (!initializeFbxSdk(manager, scene)) return box;
    auto importer = manager->createImporter();
    if (!importer->initialize(Util::string_To_UTF8(path))) {
        LOG(ERROR) << "fbx bounding box not read:" << path << " " << importer->status().errorText;
        return box;
    }
    LOG(INFO) << "lImporter->Initialize success";
    Fbx::IOSettings& settings = manager->ioSettings();
    // Materials, textures and animation are switched off, since only geometry counts for the box.
    if (importer->isFbx()) {
        settings.materials = false;
        settings.textures = false;
        settings.animation = false;
    }
    if (!importer->import(*scene, settings)) {
        LOG(ERROR) << "fbx bounding box not read:" << path << " " << importer->status().errorText;
        return box;
    }
    importer.reset();
    // The importer is released before normalising. The conversion note is discarded here, since
    // load reports it.
    normalizeScene(*scene);
    osg::Vec3d min, max, center;
    // The box is taken after normalisation, so it is in the same frame as the meshes that load
    // produces.
    if (scene->computeBoundingBox(min, max, center)) {
        LOG(INFO) << "ComputeBoundingBoxMinMaxCenter success:";
        LOG(INFO) << "(" << min.x() << "," << max.x() << "),(" << min.y() << "," << max.y() << "),(" << min.z()
                  << "," << max.z() << ")";
        box.set(min, max);
    } else {
        LOG(ERROR) << "fbx bounding box not read:" << path << " the scene has no mesh";
    }
    destroy(manager, scene);
    return box;
}

}  // namespace PELK
