#pragma once
#include <memory>

#include <osg/Vec4f>

namespace PELK {

class Texture;

struct Material {
    osg::Vec4f color{1.0f, 1.0f, 1.0f, 1.0f};  // red, green, blue, alpha
    std::shared_ptr<Texture> diffuseTexture;
    float opacity = 1.0f;
    std::shared_ptr<Texture> opacityTexture;
};

}  // namespace PELK
