/*
 * Owns one process-wide OSMesa context that draws textured, indexed triangle meshes into an
 * off-screen RGBA surface and reads the result back. initRender builds the renderer and runs
 * setUp: environment settings, context, surface, GL function loading, a read-back self test, then
 * the shader program. currentRender hands it out only on the thread that owns the context. Per
 * view, a caller runs setViewport, then draw or drawRanges, then readBack. Each draw goes
 * prepareDraw → uploadsFor → the vertex, index and texture caches, which are keyed by the caller's
 * array addresses and hold GL names until clearCache or releaseRender.
 */
#include "render/OpenglRender.h"

// Before osmesa.h, which pulls in glext.h.
#include "render/GlFunctions.h"

#include <GL/osmesa.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/util/InputWarning.h"

namespace PELK {

namespace {

// GLSL 1.10 vertex stage: transforms vPos by MVP and passes st and color through unchanged;
// prepareDraw feeds vSt and vColor constants when the caller gives no array for them.
const char* const kVertexShader =
    "#version 110\n"
    "uniform mat4 MVP;\n"
    "attribute vec2 vSt;\n"
    "attribute vec3 vPos;\n"
    "attribute vec3 vColor;\n"
    "varying vec2 st;\n"
    "varying vec3 color;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = MVP * vec4(vPos, 1.0);\n"
    "    st = vSt;\n"
    "    color = vColor;\n"
    "}\n";

// Colour is texel × diffuse × vertex colour; alpha is further scaled by the alpha texture's red
// channel and uOpacity. Depth example with depthOffset 0: window z 0.7 and z 0.3 both give 0.2,
// and z 0.5 gives 0, the nearest value under GL_LESS.
const char* const kFragmentShader =
    "#version 110\n"
    "varying vec2 st;\n"
    "varying vec3 color;\n"
    "uniform sampler2D uTex;\n"
    "uniform sampler2D uAlpha;\n"
    "uniform vec4 diffuse;\n"
    "uniform float uOpacity;\n"
    "uniform float depthOffset;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(uTex, st) * diffuse * vec4(color, 1.0);\n"
    "    gl_FragColor.a *= texture2D(uAlpha, st).r;\n"
    "    gl_FragColor.a *= uOpacity;\n"
    "    gl_FragDepth = abs(gl_FragCoord.z + depthOffset - 0.5);\n"
    "}\n";

const int kSurfaceSize = 1024;
// Depth buffer precision passed to OSMesaCreateContextExt in setUp.
const int kDepthBits = 16;
// glGenerateMipmap is core from 3.0 on.
const int kMinGlMajor = 3;

// Process-wide renderer; created only by initRender and deleted only by releaseRender.
OpenglRender* g_render = nullptr;
// Whether OSMesa runs threads of its own, as the process's first renderer found it set up.
bool g_settingsRead = false;
// Computed once, by the first setUp in the process; later renderers reuse it even if the
// environment changed since.
bool g_forkable = false;

// Set to yes in one of its usual spellings; anything else counts as no, which keeps views in process.
bool environmentTrue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return false;
    const std::string text(value);
    // Only these exact strings count, so "True" or "on" read as no.
    return text == "1" || text == "true" || text == "TRUE" || text == "yes" || text == "y";
}

// llvmpipe rasterises on the calling thread alone with 0 rasteriser threads.
bool environmentZero(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return false;
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    // strtol must consume the whole string: "0" and "00" pass; "0x", "abc" (parsed as 0 but
    // stopped at 'a') and "4" fail. An empty value is rejected before parsing.
    return *end == '\0' && parsed == 0;
}

// Adapts OSMesaGetProcAddress to the lookup signature loadGlFunctions takes.
GlProc osmesaLookup(const char* name) { return OSMesaGetProcAddress(name); }

}  // namespace

// owner_ starts as the constructing thread; makeCurrent replaces it once the context is bound.
OpenglRender::OpenglRender() : gl_(new GlFunctions), owner_(std::this_thread::get_id()) {}

OpenglRender::~OpenglRender() {
    // context_ stays null when setUp failed before creating a context. releaseRender clears the
    // caches before this runs, while the context is still current.
    if (context_) OSMesaDestroyContext(static_cast<OSMesaContext>(context_));
}

// Gate for every public GL operation. usable_ is set only by initRender from setUp's result, so a
// renderer whose setUp failed refuses everything and logs the operation name.
bool OpenglRender::ready(const char* operation) const {
    if (!usable_) {
        LOG(ERROR) << "opengl render not usable:" << operation;
        return false;
    }
    // The context is current on one thread only; GL calls from another would reach no context.
    if (std::this_thread::get_id() != owner_) {
        LOG(ERROR) << "opengl render used off its thread:" << operation;
        return false;
    }
    return true;
}

// Steps run in a fixed order, and any failure returns false, which leaves usable_ false. Settings
// must precede the context, the context must be current before functions are loaded, and the self
// test must pass before the program is built.
bool OpenglRender::setUp() {
    // Views are small and read back one at a time: llvmpipe's worker threads cost more in hand-overs
    // than they save (about 3x per view); the bake runs views in processes of its own instead.
    // Without its disk cache of shaders Mesa starts no thread of its own either, so a process
    // forked from this one never waits for a lock such a thread held at the fork. Values set in
    // the environment are kept. Set before the first context, which reads them.
    setenv("LP_NUM_THREADS", "0", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    if (!g_settingsRead) {
        g_settingsRead = true;
        // Example: LP_NUM_THREADS=4 makes environmentZero false, so the process is not forkable
        // and a warning is logged once.
        g_forkable = environmentZero("LP_NUM_THREADS") && environmentTrue("MESA_SHADER_CACHE_DISABLE");
        if (!g_forkable)
            LOG_INPUT_WARNING << "LP_NUM_THREADS or MESA_SHADER_CACHE_DISABLE set otherwise: OSMesa runs threads "
                                 "of its own, so the bake's GL views stay in this process";
    }
    // RGBA colour with 16 depth bits, no stencil or accumulation buffer, and no shared context.
    OSMesaContext context = OSMesaCreateContextExt(GL_RGBA, kDepthBits, 0, 0, nullptr);
    if (!context) {
        LOG(ERROR) << "OSMesaCreateContextExt failed";
        return false;
    }
    context_ = context;
    // 1024 × 1024 × 4 = 4,194,304 zeroed bytes. The size_t cast comes before the multiply, and the
    // vector must outlive the context because OSMesa renders into it.
    surface_.assign(static_cast<size_t>(width) * height * 4, 0);
    // selfTest and createProgram issue GL calls, which need the context current on this thread.
    if (!makeCurrent()) return false;

    std::string missing;
    if (!loadGlFunctions(*gl_, osmesaLookup, &missing)) {
        // missing carries whatever loadGlFunctions reports as not found.
        LOG(ERROR) << "glewInit failed " << missing;
        return false;
    }
    if (!selfTest()) return false;
    return createProgram();
}

bool OpenglRender::makeCurrent() {
    // Binds surface_ as the colour buffer, width × height unsigned bytes per channel; owner_ moves
    // only when binding succeeds.
    if (!OSMesaMakeCurrent(static_cast<OSMesaContext>(context_), surface_.data(), GL_UNSIGNED_BYTE, width, height)) {
        LOG(ERROR) << "OSMesaMakeCurrent failed";
        return false;
    }
    owner_ = std::this_thread::get_id();
    return true;
}

bool OpenglRender::selfTest() {
    const GlFunctions& gl = *gl_;
    const char* version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    // The version string must begin "major.minor": "3.1 …" passes, while "2.1 …" or an unparsable
    // string fails.
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2 || major < kMinGlMajor) {
        LOG(ERROR) << "opengl self test failed: version " << (version ? version : "(none)");
        return false;
    }
    // Upper bound that texture() enforces on every width and height.
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);

    // A known clear colour must come back through glReadPixels at both ends of the surface.
    gl.glViewport(0, 0, width, height);
    // Expected bytes are the clear colour × 255: 0.2 → 51, 0.4 → 102, 0.6 → 153, 0.8 → 204. The
    // tolerance of 1 absorbs rounding.
    gl.glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    const unsigned char expected[4] = {51, 102, 153, 204};
    // Corners (0, 0) and (1023, 1023) show that the whole surface is mapped.
    const int corners[2][2] = {{0, 0}, {width - 1, height - 1}};
    for (const auto& corner : corners) {
        unsigned char pixel[4] = {0, 0, 0, 0};
        gl.glReadPixels(corner[0], corner[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        for (int c = 0; c < 4; ++c) {
            // Bytes promote to int, so the difference is signed before abs.
            if (std::abs(pixel[c] - expected[c]) > 1) {
                LOG(ERROR) << "opengl self test failed: read back " << int(pixel[0]) << ","
                           << int(pixel[1]) << "," << int(pixel[2]) << "," << int(pixel[3]);
                return false;
            }
        }
    }
    const GLenum error = gl.glGetError();
    // Catches any error raised by the calls above; a non-positive texture size means the query
    // itself did not work.
    if (error != GL_NO_ERROR || maxTextureSize_ <= 0) {
        LOG(ERROR) << "opengl self test failed: gl error " << error;
        return false;
    }
    return true;
}

bool OpenglRender::createProgram() {
    const GlFunctions& gl = *gl_;
    // Returns 0 after logging up to 1023 characters of the compile log and deleting the shader;
    // otherwise returns the shader name.
    auto compile = [&gl](GLenum type, const char* text) -> GLuint {
        const GLuint shader = gl.glCreateShader(type);
        gl.glShaderSource(shader, 1, &text, nullptr);
        gl.glCompileShader(shader);
        GLint status = GL_FALSE;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status != GL_TRUE) {
            char log[1024] = {0};
            gl.glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            LOG(ERROR) << "compile shader failed:" << log;
            gl.glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    // Both stages compile before this check, so both logs appear; only the stage that succeeded
    // still needs deleting.
    if (!vertex || !fragment) {
        if (vertex) gl.glDeleteShader(vertex);
        if (fragment) gl.glDeleteShader(fragment);
        return false;
    }
    const GLuint name = gl.glCreateProgram();
    gl.glAttachShader(name, vertex);
    gl.glAttachShader(name, fragment);
    // Positions always come from an array; the other attributes may be constants, which generic
    // attribute 0 cannot be in every profile.
    gl.glBindAttribLocation(name, 0, "vPos");
    // The attribute binding takes effect only at link, so it must come before this call.
    gl.glLinkProgram(name);
    // The program keeps the attached shaders alive.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint status = GL_FALSE;
    gl.glGetProgramiv(name, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        char log[1024] = {0};
        gl.glGetProgramInfoLog(name, sizeof(log), nullptr, log);
        LOG(ERROR) << "link program failed:" << log;
        gl.glDeleteProgram(name);
        return false;
    }

    // Only the position and colour attributes and MVP are required below. The other uniforms may
    // be -1, which GL's glUniform calls ignore.
    program.program = name;
    program.mvp = gl.glGetUniformLocation(name, "MVP");
    program.diffuse = gl.glGetUniformLocation(name, "diffuse");
    program.vPos = gl.glGetAttribLocation(name, "vPos");
    program.vSt = gl.glGetAttribLocation(name, "vSt");
    program.vColor = gl.glGetAttribLocation(name, "vColor");
    program.depthOffset = gl.glGetUniformLocation(name, "depthOffset");
    program.uTex = gl.glGetUniformLocation(name, "uTex");
    program.uAlpha = gl.glGetUniformLocation(name, "uAlpha");
    program.uOpacity = gl.glGetUniformLocation(name, "uOpacity");
    // The linker drops attributes the shaders do not use, and a dropped one reads back as -1.
    if (program.vPos < 0 || program.vSt < 0 || program.vColor < 0 || program.mvp < 0) {
        LOG(ERROR) << "link program failed: missing attribute or uniform";
        return false;
    }
    return true;
}

// Reads the process-wide setting, so every instance answers the same.
bool OpenglRender::forkable() const { return g_forkable; }

int OpenglRender::setViewport(int w, int h) {
    if (!ready("setViewport")) return -1;
    // Example: w = 300, h = 200 is accepted; w = 1025 or h = 0 is refused before any GL call.
    if (w <= 0 || h <= 0 || w > width || h > height) {
        LOG(ERROR) << "viewport outside the surface:" << w << "x" << h;
        return -1;
    }
    const GlFunctions& gl = *gl_;
    // glClear ignores the viewport but honours the scissor box: clear only the w x h corner that
    // is drawn and read back, not the whole surface (most views are far smaller than it).
    gl.glViewport(0, 0, w, h);
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, 0, w, h);
    gl.glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Depth 1 is the farthest value, so the first fragment at any pixel passes GL_LESS.
    gl.glClearDepth(1.0);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Switched off again so that later clears and draws are not clipped to this box.
    gl.glDisable(GL_SCISSOR_TEST);
    return 0;
}

unsigned int OpenglRender::vertexBuffer(const void* address, size_t byteCount) {
    if (!ready("vertexBuffer")) return 0;
    // Null or empty arrays give 0 without a cache entry.
    if (!address || byteCount == 0) return 0;
    // The same address with a different size is a different key and a new upload. The same address
    // and size with changed contents returns the old buffer.
    const ArrayKey key(address, byteCount);
    const auto found = vertexBufferCache_.find(key);
    if (found != vertexBufferCache_.end()) return found->second;

    const GlFunctions& gl = *gl_;
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(byteCount), address, GL_STATIC_DRAW);
    // Counts only cache misses, i.e. real transfers to GL.
    ++uploads_;
    vertexBufferCache_.emplace(key, name);
    return name;
}

const OpenglRender::IndexUpload* OpenglRender::indexUpload(const uint32_t* indices,
                                                            size_t indexCount) {
    if (!ready("indexBuffer")) return nullptr;
    if (!indices || indexCount == 0) return nullptr;
    // Key size is in bytes, indexCount × 4. This map is separate from the vertex cache, so one
    // array used both ways gets two buffers.
    const ArrayKey key(indices, indexCount * sizeof(uint32_t));
    const auto found = indexBufferCache_.find(key);
    if (found != indexBufferCache_.end()) return &found->second;

    const GlFunctions& gl = *gl_;
    // Kept with the upload so that every draw can check its indices against its vertex count.
    const uint32_t maxIndex = *std::max_element(indices, indices + indexCount);
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    // Uploaded through the array-buffer target; prepareDraw later binds the same name as the
    // element buffer, which GL allows for any buffer object.
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(key.second), indices,
                    GL_STATIC_DRAW);
    ++uploads_;
    // The pointer stays valid across later inserts into the std::map, but clearCache erases the
    // entry and invalidates it.
    return &indexBufferCache_.emplace(key, IndexUpload{name, maxIndex}).first->second;
}

unsigned int OpenglRender::indexBuffer(const uint32_t* indices, size_t indexCount) {
    const IndexUpload* upload = indexUpload(indices, indexCount);
    return upload ? upload->name : 0;
}

unsigned int OpenglRender::texture(const uint32_t* pixels, size_t pixelCount, int w, int h) {
    if (!ready("texture")) return 0;
    // pixelCount must equal w × h exactly: a 64 × 32 texture needs 2048 words. The size_t products
    // avoid int overflow.
    if (!pixels || w <= 0 || h <= 0 || w > maxTextureSize_ || h > maxTextureSize_ ||
        pixelCount != static_cast<size_t>(w) * static_cast<size_t>(h)) {
        LOG(ERROR) << "texture refused:" << w << "x" << h << " pixels:" << pixelCount;
        return 0;
    }
    // Width and height are part of the key, so one array read as 32 × 64 gets its own texture.
    const TextureKey key(pixels, w, h);
    const auto found = textureCache_.find(key);
    if (found != textureCache_.end()) return found->second;

    const GlFunctions& gl = *gl_;
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // The last row in memory goes first, so that it lands at t = 0.
    std::vector<uint32_t> flipped(pixelCount);
    // Example h = 3: memory rows 2, 1, 0 become uploaded rows 0, 1, 2, and GL puts uploaded row 0
    // at t = 0.
    for (int row = 0; row < h; ++row) {
        std::memcpy(flipped.data() + static_cast<size_t>(row) * w,
                    pixels + static_cast<size_t>(h - 1 - row) * w, sizeof(uint32_t) * w);
    }
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    // Available because selfTest required major version 3 or later.
    gl.glGenerateMipmap(GL_TEXTURE_2D);
    ++uploads_;
    textureCache_.emplace(key, name);
    return name;
}

bool OpenglRender::uploadsFor(const float* positions, const float* uvs, const uint32_t* indices, int vertexCount,
                              int indexCount, const std::vector<uint32_t>* diffusePixels, int diffuseWidth,
                              int diffuseHeight, const std::vector<uint32_t>* alphaPixels, int alphaWidth,
                              int alphaHeight, const float* colors, DrawUploads& out) {
    // A negative indexCount is refused here. Zero passes this check but indexUpload then returns
    // null, so draw and upload return early for it.
    if (!positions || !indices || vertexCount <= 0 || indexCount < 0) {
        LOG(ERROR) << "draw refused: vertices:" << vertexCount << " indices:" << indexCount;
        return false;
    }
    // The index array goes first and is checked against vertexCount before any vertex data is
    // uploaded; a later refusal still leaves the index upload cached.
    out.index = indexUpload(indices, static_cast<size_t>(indexCount));
    if (!out.index) return false;
    // Example: maxIndex 5 with vertexCount 5 is refused, because vertex 5 does not exist.
    if (out.index->maxIndex >= static_cast<uint32_t>(vertexCount)) {
        LOG(ERROR) << "draw refused: index " << out.index->maxIndex << " beyond "
                   << vertexCount << " vertices";
        return false;
    }
    // Byte sizes are vertexCount × 3 floats × 4 bytes = 12 per position or colour, and 2 × 4 = 8
    // per uv.
    out.positions = vertexBuffer(positions, static_cast<size_t>(vertexCount) * 12);
    out.uvs = uvs ? vertexBuffer(uvs, static_cast<size_t>(vertexCount) * 8) : 0;
    out.colors = colors ? vertexBuffer(colors, static_cast<size_t>(vertexCount) * 12) : 0;
    // Without a caller texture, a 1 × 1 texture from a member word is used. The two members have
    // distinct addresses, so they get two cache entries.
    out.diffuse = diffusePixels ? texture(diffusePixels->data(), diffusePixels->size(), diffuseWidth, diffuseHeight)
                                : texture(&whiteTexel_, 1, 1, 1);
    out.alpha = alphaPixels ? texture(alphaPixels->data(), alphaPixels->size(), alphaWidth, alphaHeight)
                            : texture(&whiteAlphaTexel_, 1, 1, 1);
    // A zero uv or colour buffer counts as failure only when the caller passed that array.
    return out.positions && (!uvs || out.uvs) && (!colors || out.colors) && out.diffuse && out.alpha;
}

// Fills the caches exactly as draw would, then discards the names; nothing is drawn and no GL draw
// state is set.
int OpenglRender::upload(const float* positions, const float* uvs, const uint32_t* indices, int vertexCount,
                         int indexCount, const std::vector<uint32_t>* diffusePixels, int diffuseWidth,
                         int diffuseHeight, const std::vector<uint32_t>* alphaPixels, int alphaWidth,
                         int alphaHeight, const float* colors) {
    if (!ready("upload")) return -1;
    if (indexCount == 0) return 0;
    DrawUploads uploads;
    return uploadsFor(positions, uvs, indices, vertexCount, indexCount, diffusePixels, diffuseWidth, diffuseHeight,
                      alphaPixels, alphaWidth, alphaHeight, colors, uploads)
               ? 0
               : -1;
}

const OpenglRender::IndexUpload* OpenglRender::prepareDraw(
    const float* positions, const float* uvs, const uint32_t* indices, int vertexCount, int indexCount,
    const std::vector<uint32_t>* diffusePixels, int diffuseWidth, int diffuseHeight,
    const std::vector<uint32_t>* alphaPixels, int alphaWidth, int alphaHeight, const Matrixf& mvp,
    const float diffuse[4], float opacity, float depthOffset, const float* colors) {
    // Every upload first, so that a refused array leaves the GL state as it was.
    DrawUploads uploads;
    // diffuse is tested first, so a null colour returns before any upload.
    if (!diffuse || !uploadsFor(positions, uvs, indices, vertexCount, indexCount, diffusePixels, diffuseWidth,
                                diffuseHeight, alphaPixels, alphaWidth, alphaHeight, colors, uploads)) {
        if (!diffuse) LOG(ERROR) << "draw refused: no diffuse colour";
        return nullptr;
    }
    const IndexUpload* indexUploaded = uploads.index;
    const GLuint positionBuffer = uploads.positions;
    const GLuint uvBuffer = uploads.uvs;
    const GLuint diffuseTexture = uploads.diffuse;
    const GLuint alphaTexture = uploads.alpha;

    const GlFunctions& gl = *gl_;
    // GL_LESS: at equal depth the fragment drawn first stays.
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    // Translucent or alpha-textured meshes blend: colour = src × a + dst × (1 − a), and alpha =
    // src × 0 + dst × 1, so destination alpha is unchanged. Opaque draws write fragment alpha
    // directly.
    if (opacity < 1.0f || alphaPixels) {
        gl.glEnable(GL_BLEND);
        gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    } else {
        gl.glDisable(GL_BLEND);
    }

    gl.glUseProgram(program.program);
    // Uploaded on every draw, untransposed, in the layout Matrixf::ptr returns.
    gl.glUniformMatrix4fv(program.mvp, 1, GL_FALSE, mvp.ptr());

    // glVertexAttribPointer captures whichever buffer is bound at that moment, so each bind must
    // come directly before its pointer call.
    gl.glBindBuffer(GL_ARRAY_BUFFER, positionBuffer);
    gl.glEnableVertexAttribArray(program.vPos);
    gl.glVertexAttribPointer(program.vPos, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    if (uvBuffer) {
        gl.glBindBuffer(GL_ARRAY_BUFFER, uvBuffer);
        gl.glEnableVertexAttribArray(program.vSt);
        gl.glVertexAttribPointer(program.vSt, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    } else {
        // With the array disabled, the constant value is used. (0, 0) samples one texel, and on
        // the 1 × 1 white texture any st gives white.
        gl.glDisableVertexAttribArray(program.vSt);
        gl.glVertexAttrib2f(program.vSt, 0.0f, 0.0f);
    }
    if (uploads.colors) {
        gl.glBindBuffer(GL_ARRAY_BUFFER, uploads.colors);
        gl.glEnableVertexAttribArray(program.vColor);
        gl.glVertexAttribPointer(program.vColor, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    } else {
        gl.glDisableVertexAttribArray(program.vColor);
        // The white constant makes the vertex colour a neutral factor in the fragment colour.
        gl.glVertexAttrib3f(program.vColor, 1.0f, 1.0f, 1.0f);
    }

    // Diffuse on unit 0 and alpha on unit 1; the sampler uniforms are set to those unit numbers.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, diffuseTexture);
    gl.glUniform1i(program.uTex, 0);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, alphaTexture);
    gl.glUniform1i(program.uAlpha, 1);

    // Four floats are read from diffuse, which the header documents as an RGBA colour.
    gl.glUniform4fv(program.diffuse, 1, diffuse);
    gl.glUniform1f(program.depthOffset, depthOffset);
    gl.glUniform1f(program.uOpacity, opacity);

    // Later draw offsets are relative to this element buffer; the non-null return tells callers
    // that the state is ready.
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexUploaded->name);
    return indexUploaded;
}

int OpenglRender::draw(const float* positions, const float* uvs, const uint32_t* indices,
                       int vertexCount, int indexCount, const std::vector<uint32_t>* diffusePixels,
                       int diffuseWidth, int diffuseHeight,
                       const std::vector<uint32_t>* alphaPixels, int alphaWidth, int alphaHeight,
                       const Matrixf& mvp, const float diffuse[4], float opacity,
                       float depthOffset, const float* colors) {
    if (!ready("draw")) return -1;
    // An empty mesh succeeds without touching the caches or GL state.
    if (indexCount == 0) return 0;
    if (!prepareDraw(positions, uvs, indices, vertexCount, indexCount, diffusePixels, diffuseWidth,
                     diffuseHeight, alphaPixels, alphaWidth, alphaHeight, mvp, diffuse, opacity,
                     depthOffset, colors))
        return -1;
    // The offset nullptr means byte 0 of the bound element buffer, so all indexCount indices are
    // drawn.
    gl_->glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
    return 0;
}

int OpenglRender::drawRanges(const float* positions, const float* uvs, const uint32_t* indices,
                             int vertexCount, int indexCount,
                             const std::vector<std::pair<uint32_t, uint32_t>>& runs,
                             const std::vector<uint32_t>* diffusePixels, int diffuseWidth,
                             int diffuseHeight, const std::vector<uint32_t>* alphaPixels,
                             int alphaWidth, int alphaHeight, const Matrixf& mvp,
                             const float diffuse[4], float opacity, float depthOffset, const float* colors) {
    if (!ready("drawRanges")) return -1;
    // Done in uint64_t so first + count cannot overflow. Example: indexCount 30 gives 10
    // triangles; run (8, 3) reaches 11 and is refused, while (8, 2) passes.
    const uint64_t triangles = indexCount > 0 ? static_cast<uint64_t>(indexCount) / 3 : 0;
    for (const auto& run : runs) {
        if (static_cast<uint64_t>(run.first) + run.second > triangles) {
            LOG(ERROR) << "draw refused: run " << run.first << "+" << run.second << " beyond "
                       << triangles << " triangles";
            return -1;
        }
    }
    // Member scratch reused on each call; its contents are meaningful only until this call
    // returns.
    counts_.clear();
    offsets_.clear();
    for (const auto& run : runs) {
        if (run.second == 0) continue;
        counts_.push_back(static_cast<GLsizei>(3 * run.second));
        // Byte offset into the element buffer: run (8, 2) starts at 8 × 3 × 4 = 96 bytes and draws
        // 6 indices.
        offsets_.push_back(reinterpret_cast<const void*>(static_cast<uintptr_t>(run.first) * 3 * sizeof(uint32_t)));
    }
    if (counts_.empty()) return 0;
    if (!prepareDraw(positions, uvs, indices, vertexCount, indexCount, diffusePixels, diffuseWidth,
                     diffuseHeight, alphaPixels, alphaWidth, alphaHeight, mvp, diffuse, opacity,
                     depthOffset, colors))
        return -1;
    gl_->glMultiDrawElements(GL_TRIANGLES, counts_.data(), GL_UNSIGNED_INT, offsets_.data(),
                             static_cast<GLsizei>(counts_.size()));
    return 0;
}

// Names are gathered, then deleted with one GL call per kind. uploads_ is not reset, and pointers
// to IndexUpload entries become invalid.
void OpenglRender::clearCache() {
    if (!ready("clearCache")) return;
    const GlFunctions& gl = *gl_;
    std::vector<GLuint> names;
    for (const auto& entry : vertexBufferCache_) names.push_back(entry.second);
    vertexBufferCache_.clear();
    if (!names.empty()) gl.glDeleteBuffers(static_cast<GLsizei>(names.size()), names.data());

    names.clear();
    for (const auto& entry : indexBufferCache_) names.push_back(entry.second.name);
    indexBufferCache_.clear();
    if (!names.empty()) gl.glDeleteBuffers(static_cast<GLsizei>(names.size()), names.data());

    names.clear();
    for (const auto& entry : textureCache_) names.push_back(entry.second);
    textureCache_.clear();
    if (!names.empty()) gl.glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
}

int OpenglRender::readBack(int w, int h, ImageBuffer& image) {
    if (!ready("readBack")) return -1;
    // The image must match w × h exactly; a mismatch returns before any GL call.
    if (w <= 0 || h <= 0 || w > width || h > height || image.width != w || image.height != h) {
        LOG(ERROR) << "read back refused:" << w << "x" << h << " into " << image.width << "x"
                   << image.height;
        return -1;
    }
    const GlFunctions& gl = *gl_;
    // glReadPixels waits for the drawing itself. A glFinish would also make OSMesa copy the whole
    // surface into its memory buffer on every view, which nothing here reads.
    // glReadPixels delivers the bottom row first, which is where a Buffer keeps its last row.
    gl.glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.data.get());
    return 0;
}

int initRender() {
    // A renderer whose setUp failed is kept, so on its owner thread every later call returns -1
    // without retrying until releaseRender.
    if (g_render) {
        if (std::this_thread::get_id() != g_render->owner_) {
            LOG(ERROR) << "opengl render used off its thread:initRender";
            return -1;
        }
        return g_render->usable_ ? 0 : -1;
    }
    g_render = new OpenglRender;
    // setUp's result decides usable_, and with it whether ready admits any later operation.
    g_render->usable_ = g_render->setUp();
    return g_render->usable_ ? 0 : -1;
}

int releaseRender() {
    if (!g_render) return 0;
    // Off-thread release logs and still returns 0, leaving the renderer in place.
    if (std::this_thread::get_id() != g_render->owner_) {
        LOG(ERROR) << "opengl render used off its thread:releaseRender";
        return 0;
    }
    // Skipped when unusable, because ready would refuse and log; such a renderer still owns a
    // context if setUp got that far.
    if (g_render->usable_) g_render->clearCache();
    delete g_render;  // destroys the context
    g_render = nullptr;
    return 0;
}

OpenglRender* currentRender() {
    // Null when there is no renderer, when it is unusable, or when the caller is not the owning
    // thread.
    if (!g_render || !g_render->usable_ || std::this_thread::get_id() != g_render->owner_) {
        return nullptr;
    }
    return g_render;
}

}  // namespace PELK
