#pragma once
// OSMesa's entry points, from the copy the program is linked with or from private copies.
#include "render/GlFunctions.h"

#include <GL/osmesa.h>

#include <cstddef>

namespace PELK {

struct OsmesaLibrary {
    decltype(&::OSMesaCreateContextExt) createContextExt = nullptr;
    decltype(&::OSMesaMakeCurrent) makeCurrent = nullptr;
    decltype(&::OSMesaDestroyContext) destroyContext = nullptr;
    decltype(&::OSMesaGetProcAddress) getProcAddress = nullptr;
    // A private copy's C library sets up its per-thread character tables only for threads it
    // started itself (LLVM's pattern matching reads them): every other thread calls this before
    // its first call into the copy. Null for the linked copy.
    void (*initThread)() = nullptr;
};

// The copy the program is linked with.
const OsmesaLibrary& linkedOsmesa();

// Private copy `index` (0, 1, ...): the same library file loaded again into a link-map namespace
// of its own, with its own C library and environment. Contexts of one copy share its llvmpipe
// rasterizer, which draws for one context at a time; contexts of different copies draw at once.
// Loaded on first use and kept until the process ends (LLVM is not safe to unload). Callers
// serialise calls. Null (after an ERROR line) when the copy cannot be loaded.
const OsmesaLibrary* privateOsmesa(size_t index);

}  // namespace PELK
