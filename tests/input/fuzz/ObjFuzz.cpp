// libFuzzer target (or the random-mutation driver) for the OBJ reader with its MTL materials.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vantrel_fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vantrel_fuzz::fuzzObj(data, size); }
