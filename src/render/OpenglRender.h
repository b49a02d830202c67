#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/tiles/Matrix.h"
#include "render/Buffer.h"

namespace PELK {

struct GlFunctions;

// The program that draws an indexed, textured triangle mesh, with its locations.
struct GlProgram {
    unsigned int program = 0;
    int vPos = -1;
    int vSt = -1;
    int vColor = -1;
    int mvp = -1;
    int diffuse = -1;
    int uTex = -1;
    int uAlpha = -1;
    int uOpacity = -1;
    int depthOffset = -1;
};

// The off-screen renderer: an OSMesa context drawing into a 1024 x 1024 RGBA8 surface with a
// 16-bit depth buffer. The process-wide one exists from initRender to releaseRender and may only
// be used on the thread that called initRender (or, in a process forked from that thread, on its
// copy of that thread). Calls from any other thread are refused: OSMesa's contexts of one process
// share state that is not safe to use from several threads at once (textures uploaded with
// mipmaps in one context while another draws end the process).
//
// Uploads are cached by the address and size of the caller's arrays. A cached upload stays in use
// for as long as an array of the same size sits at that address, so callers clearCache whenever
// arrays they drew may have been freed or changed.
class OpenglRender {
public:
    OpenglRender();
    ~OpenglRender();
    OpenglRender(const OpenglRender&) = delete;
    OpenglRender& operator=(const OpenglRender&) = delete;

    // Clears colour to (0, 0, 0, 0) and depth to 1 and sets the viewport to (0, 0, w, h).
    // 0, or -1 (nothing done) unless 0 < w <= width and 0 < h <= height.
    int setViewport(int w, int h);

    // Draws one indexed triangle mesh. positions: vertexCount x 3 floats; uvs: vertexCount x 2
    // floats, or null for (0, 0) at every vertex; indices: indexCount, three per triangle; colors:
    // vertexCount x 3 floats (red, green, blue) that multiply the fragment colour, or null for
    // white. diffusePixels / alphaPixels: RGBA8 words (red in the low byte) of width x height
    // texels, first row in memory at the top of the image, or null for opaque white. mvp maps
    // row-vector positions to clip space. The fragment colour is texel x diffuse x vertex colour;
    // its alpha is diffuse alpha x alpha texel red x opacity; opacity < 1 or an alpha texture
    // blends over the colour and keeps the destination alpha. The fragment depth is
    // |window depth + depthOffset - 0.5| under GL_LESS.
    // 0, or -1 (nothing drawn) for arrays that do not hold what the counts say.
    int draw(const float* positions, const float* uvs, const uint32_t* indices, int vertexCount,
             int indexCount, const std::vector<uint32_t>* diffusePixels, int diffuseWidth,
             int diffuseHeight, const std::vector<uint32_t>* alphaPixels, int alphaWidth,
             int alphaHeight, const Matrixf& mvp, const float diffuse[4], float opacity,
             float depthOffset, const float* colors = nullptr);

    // Draws the given runs of one mesh's triangles, in order, as draw would draw each run on its
    // own, with one upload of the mesh's whole index array and one GL call. indices: indexCount,
    // the mesh's whole array; each run is (first triangle, triangle count) and must lie within it.
    int drawRanges(const float* positions, const float* uvs, const uint32_t* indices, int vertexCount,
                   int indexCount, const std::vector<std::pair<uint32_t, uint32_t>>& runs,
                   const std::vector<uint32_t>* diffusePixels, int diffuseWidth, int diffuseHeight,
                   const std::vector<uint32_t>* alphaPixels, int alphaWidth, int alphaHeight,
                   const Matrixf& mvp, const float diffuse[4], float opacity, float depthOffset,
                   const float* colors = nullptr);

    // Uploads what draw with these arrays draws with, without drawing, so that processes forked
    // afterwards share the uploads. 0, or -1 as draw.
    int upload(const float* positions, const float* uvs, const uint32_t* indices, int vertexCount, int indexCount,
               const std::vector<uint32_t>* diffusePixels, int diffuseWidth, int diffuseHeight,
               const std::vector<uint32_t>* alphaPixels, int alphaWidth, int alphaHeight,
               const float* colors = nullptr);

    // Deletes every cached buffer and texture.
    void clearCache();

    // Waits for GL and copies the w x h lower-left corner of the surface into image, whose row 0
    // becomes the top row of that corner. 0, or -1 (image untouched) for a size outside the
    // surface or an image that is not exactly w x h.
    int readBack(int w, int h, ImageBuffer& image);

    // Cached uploads, keyed by address and size; 0 for a refused upload. pixelCount is the
    // number of words the caller's array holds and must equal width x height.
    unsigned int vertexBuffer(const void* address, size_t byteCount);
    unsigned int indexBuffer(const uint32_t* indices, size_t indexCount);
    unsigned int texture(const uint32_t* pixels, size_t pixelCount, int width, int height);

    // Builds the program; false (after an ERROR line) when a shader does not compile or link.
    bool createProgram();

    // Buffers and textures sent to GL since the renderer was made.
    uint64_t uploadCount() const { return uploads_; }

    // OSMesa runs no thread of its own in this process (the settings of the process's first
    // renderer): a process forked from it can draw with its copy of this renderer.
    bool forkable() const;

    const int width = 1024;
    const int height = 1024;
    GlProgram program;

private:
    friend int initRender();
    friend int releaseRender();
    friend OpenglRender* currentRender();

    struct IndexUpload {
        unsigned int name;
        uint32_t maxIndex;
    };

    struct DrawUploads {
        const IndexUpload* index = nullptr;
        unsigned int positions = 0;
        unsigned int uvs = 0;     // 0: none
        unsigned int colors = 0;  // 0: none
        unsigned int diffuse = 0;
        unsigned int alpha = 0;
    };

    bool setUp();
    // Makes the context current on the calling thread, which then owns the renderer.
    bool makeCurrent();
    bool selfTest();
    bool ready(const char* operation) const;
    const IndexUpload* indexUpload(const uint32_t* indices, size_t indexCount);
    // The uploads a draw needs; false (after an ERROR line) when an array is refused.
    bool uploadsFor(const float* positions, const float* uvs, const uint32_t* indices, int vertexCount,
                    int indexCount, const std::vector<uint32_t>* diffusePixels, int diffuseWidth, int diffuseHeight,
                    const std::vector<uint32_t>* alphaPixels, int alphaWidth, int alphaHeight, const float* colors,
                    DrawUploads& out);
    // Uploads what a draw needs and sets the GL state for it; the index buffer, or null when an
    // array is refused (the GL state then stays as it was).
    const IndexUpload* prepareDraw(const float* positions, const float* uvs, const uint32_t* indices,
                                   int vertexCount, int indexCount, const std::vector<uint32_t>* diffusePixels,
                                   int diffuseWidth, int diffuseHeight, const std::vector<uint32_t>* alphaPixels,
                                   int alphaWidth, int alphaHeight, const Matrixf& mvp, const float diffuse[4],
                                   float opacity, float depthOffset, const float* colors);
    using ArrayKey = std::pair<const void*, size_t>;
    using TextureKey = std::tuple<const void*, int, int>;

    std::unique_ptr<GlFunctions> gl_;
    void* context_ = nullptr;  // OSMesaContext, set once current
    bool usable_ = false;
    std::thread::id owner_;
    int maxTextureSize_ = 0;
    uint64_t uploads_ = 0;
    std::vector<unsigned char> surface_;
    std::map<ArrayKey, unsigned int> vertexBufferCache_;
    std::map<ArrayKey, IndexUpload> indexBufferCache_;
    std::map<TextureKey, unsigned int> textureCache_;
    // Scratch for drawRanges.
    std::vector<int> counts_;
    std::vector<const void*> offsets_;
    // Stand-ins for a missing diffuse or alpha texture; two words, so two addresses and two
    // cached textures.
    const uint32_t whiteTexel_ = 0xFFFFFFFFu;
    const uint32_t whiteAlphaTexel_ = 0xFFFFFFFFu;
};

// Creates the process-wide renderer when there is none: 0 when it is usable, -1 otherwise. A
// failed renderer stays and answers -1 until releaseRender.
int initRender();

// Destroys the process-wide renderer, if any. Always 0.
int releaseRender();

// The process-wide renderer when it is usable on the calling thread, else null.
OpenglRender* currentRender();

}  // namespace PELK
