/*
 * Resolves every listed entry point by name through the caller's lookup, casting each result to
 * its member's type, and stops with false at the first one that comes back null.
 */
#include "render/GlFunctions.h"

namespace PELK {

bool loadGlFunctions(GlFunctions& gl, GlProcLookup lookup, std::string* missing) {
#define VANTREL_GL_LOAD(name)                                          \
    gl.name = reinterpret_cast<decltype(gl.name)>(lookup(#name));      \
    if (!gl.name) {                                                    \
        if (missing) *missing = #name;                                 \
        return false;                                                  \
    }
    VANTREL_GL_FUNCTIONS(VANTREL_GL_LOAD)
#undef VANTREL_GL_LOAD
    return true;
}

}  // namespace PELK
