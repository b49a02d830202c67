#pragma once
#include <functional>
#include <memory>
#include <string>

#include <osg/BoundingBox>

namespace PELK {

class Model;

// One input model, read through the reader that fits its path. A reader keeps nothing between
// calls: each call opens and reads the input afresh.
class ModelInput {
public:
    using Creator = std::function<std::shared_ptr<ModelInput>(const std::string& path)>;

    explicit ModelInput(std::string path) : path(std::move(path)) {}
    virtual ~ModelInput() = default;

    // Fills the model from the input; true on success.
    virtual bool load(Model& model) = 0;
    // The input's box without a full load; the empty box unless the reader knows better.
    virtual osg::BoundingBoxd getBound();

    // The reader for path: a folder is an OSGB tile-set folder, a file is chosen by the text after
    // its last "." compared without regard to case ("fbx", "ply", "obj"). Null when the path does
    // not exist (ERROR "file not exist:"), cannot be followed (ERROR "input cannot be read:" with
    // the reason, such as a link loop), is neither a folder nor a regular file (ERROR "input is
    // not a regular file:") or no reader fits. The reader gets the path unchanged.
    static std::shared_ptr<ModelInput> create(std::string path);

    // Readers built in other libraries (FBX, OSGB tile-set folders) plug in here, by extension
    // (compared without regard to case) or for folders; a later registration of the same key
    // replaces the earlier one. Main thread, before the first create.
    static void registerReader(const std::string& extension, Creator creator);
    static void registerFolderReader(Creator creator);

    const std::string path;
};

// Makes Model::load and readModelBound go through ModelInput::create (core/ModelInputHook.h).
// Called once at start-up, before the first model is read.
void installModelInputs();

}  // namespace PELK
