#include "render/OsmesaLibrary.h"

#include <dlfcn.h>
#include <glog/logging.h>

#include <memory>
#include <vector>

namespace PELK {

namespace {

using SetEnv = int (*)(const char*, const char*, int);

template <typename Function>
bool symbol(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function) LOG(ERROR) << "private OSMesa lacks " << name;
    return function != nullptr;
}

}  // namespace

const OsmesaLibrary& linkedOsmesa() {
    static const OsmesaLibrary linked = {OSMesaCreateContextExt, OSMesaMakeCurrent, OSMesaDestroyContext,
                                         OSMesaGetProcAddress};
    return linked;
}

const OsmesaLibrary* privateOsmesa(size_t index) {
    static std::vector<std::unique_ptr<OsmesaLibrary>> copies;
    if (index < copies.size() && copies[index]) return copies[index].get();

    Dl_info info = {};
    if (!dladdr(reinterpret_cast<void*>(&OSMesaCreateContextExt), &info) || !info.dli_fname) {
        LOG(ERROR) << "OSMesa library file not found";
        return nullptr;
    }
    void* handle = dlmopen(LM_ID_NEWLM, info.dli_fname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        LOG(ERROR) << "private OSMesa not loaded: " << dlerror();
        return nullptr;
    }
    // The copy reads its own environment, which the settings made in this one do not reach: one
    // rasterizer thread (the caller's), and no disk shader cache, whose user look-up fails outside
    // the first namespace. Values already set are kept.
    SetEnv setEnv = nullptr;
    if (symbol(handle, "setenv", setEnv)) {
        setEnv("LP_NUM_THREADS", "0", 0);
        setEnv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
    auto copy = std::make_unique<OsmesaLibrary>();
    if (!setEnv || !symbol(handle, "OSMesaCreateContextExt", copy->createContextExt) ||
        !symbol(handle, "OSMesaMakeCurrent", copy->makeCurrent) ||
        !symbol(handle, "OSMesaDestroyContext", copy->destroyContext) ||
        !symbol(handle, "OSMesaGetProcAddress", copy->getProcAddress) ||
        !symbol(handle, "__ctype_init", copy->initThread))
        return nullptr;  // the handle stays: unloading is not safe
    if (copies.size() <= index) copies.resize(index + 1);
    copies[index] = std::move(copy);
    return copies[index].get();
}

}  // namespace PELK
