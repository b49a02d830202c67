#pragma once
// The GL entry points the off-screen renderer calls, all taken from OSMesa at run time. Debian's
// GLEW only sees GLX contexts, and a libGL loaded by another library would capture directly
// linked gl* symbols with its own no-op dispatch; loading every pointer, GL 1.1 ones included,
// from OSMesaGetProcAddress avoids both.
#if defined(__gl_glext_h_) && !defined(GL_GLEXT_PROTOTYPES)
#error "include render/GlFunctions.h before any other GL header"
#endif
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

namespace PELK {

#define VANTREL_GL_FUNCTIONS(X)                                                               \
    X(glGetString) X(glGetError) X(glGetIntegerv) X(glEnable) X(glDisable) X(glDepthFunc)       \
    X(glBlendFuncSeparate) X(glClearColor) X(glClearDepth) X(glClear) X(glViewport) X(glFinish) \
    X(glScissor)                                                                                \
    X(glReadPixels) X(glGenTextures) X(glBindTexture) X(glTexParameteri) X(glTexImage2D)        \
    X(glDeleteTextures) X(glActiveTexture) X(glGenerateMipmap) X(glGenBuffers) X(glBindBuffer)  \
    X(glBufferData) X(glDeleteBuffers) X(glCreateShader) X(glShaderSource) X(glCompileShader)   \
    X(glGetShaderiv) X(glGetShaderInfoLog) X(glDeleteShader) X(glCreateProgram)                 \
    X(glAttachShader) X(glLinkProgram) X(glGetProgramiv) X(glGetProgramInfoLog)                 \
    X(glDeleteProgram) X(glUseProgram) X(glGetUniformLocation) X(glGetAttribLocation)           \
    X(glUniformMatrix4fv) X(glUniform1i) X(glUniform1f) X(glUniform4fv)                         \
    X(glEnableVertexAttribArray) X(glVertexAttribPointer) X(glDrawElements)                     \
    X(glMultiDrawElements) X(glDisableVertexAttribArray) X(glVertexAttrib2f) X(glVertexAttrib3f) \
    X(glBindAttribLocation)

// decltype only names the prototypes; nothing here links against a gl* symbol.
struct GlFunctions {
#define VANTREL_GL_MEMBER(name) decltype(&::name) name = nullptr;
    VANTREL_GL_FUNCTIONS(VANTREL_GL_MEMBER)
#undef VANTREL_GL_MEMBER
};

using GlProc = void (*)();
using GlProcLookup = GlProc (*)(const char* name);

// Fills every pointer through lookup. False when one is missing; its name goes to *missing.
bool loadGlFunctions(GlFunctions& gl, GlProcLookup lookup, std::string* missing);

}  // namespace PELK
