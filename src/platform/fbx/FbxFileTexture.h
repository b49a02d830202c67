#pragma once
#include <string>
#include <vector>

namespace PELK {
namespace Fbx {

// An image file a scene's materials name, with the image itself when the file embeds it.
struct FileTexture {
    std::string fileName;                // UTF-8, as the scene stores it (absolute or relative)
    std::vector<unsigned char> content;  // the encoded image embedded in the file; empty otherwise
};

}  // namespace Fbx
}  // namespace PELK
