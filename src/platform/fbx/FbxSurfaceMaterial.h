#pragma once
#include <map>
#include <optional>
#include <string>

#include <osg/Vec3d>

#include "platform/fbx/FbxFileTexture.h"

namespace PELK {
namespace Fbx {

// A surface material: the values of the properties the readers use, and the first file texture
// connected to each property.
struct SurfaceMaterial {
    std::string name;  // UTF-8
    // "DiffuseColor" times "DiffuseFactor"; unset when the material has no diffuse colour.
    std::optional<osg::Vec3d> diffuseColor;
    // "Opacity"; unset when the material states none.
    std::optional<double> opacity;
    // By property name ("DiffuseColor", "TransparentColor", ...).
    std::map<std::string, FileTexture*> propertyTextures;

    // The file texture connected to the property (case-sensitive name); null when none.
    FileTexture* textureOf(const std::string& property) const {
        const auto it = propertyTextures.find(property);
        return it == propertyTextures.end() ? nullptr : it->second;
    }
};

}  // namespace Fbx
}  // namespace PELK
