/*
 * Holds one process-wide ModelInputHook in a function-local static, which setModelInputHook
 * replaces and modelInputHook reads.
 */
#include "core/ModelInputHook.h"

namespace PELK {

namespace {
ModelInputHook& hookStorage() {
    static ModelInputHook hook;
    return hook;
}
}  // namespace

void setModelInputHook(ModelInputHook hook) { hookStorage() = std::move(hook); }

const ModelInputHook& modelInputHook() { return hookStorage(); }

}  // namespace PELK
