#pragma once
#include <string>

#include "platform/fbx/FbxManager.h"

namespace PELK {
namespace Fbx {

class Scene;

// Outcome codes of an importer; the numbers are those FBX tools report.
enum class StatusCode { Success = 0, Failure = 1, InvalidFileVersion = 6, InvalidFile = 7 };

struct Status {
    StatusCode code = StatusCode::Success;
    std::string errorText;
};

// Reads one FBX file (binary or ASCII) into a scene.
class Importer {
public:
    // FBX files older than 7.1 (FBX 2011) are refused.
    static constexpr int oldestVersion = 7100;

    // Opens the file and reads its header: whether it is FBX and which version. False, with the
    // status set, when it cannot be opened, is no FBX file or has a version that is not read.
    bool initialize(const std::string& utf8Path);
    const Status& status() const { return status_; }
    bool isFbx() const { return isFbx_; }
    void fileVersion(int& major, int& minor, int& revision) const;

    // Reads the initialised file into the scene (an empty scene made by the manager). False,
    // with the status set, when the file cannot be parsed; the scene is then left as it was.
    bool import(Scene& scene, const IOSettings& settings);

private:
    bool fail(StatusCode code, const std::string& text);

    std::string path_;
    bool initialized_ = false;
    bool isFbx_ = false;
    int version_ = 0;  // e.g. 7400 for FBX 7.4.0
    Status status_;
};

}  // namespace Fbx
}  // namespace PELK
