// libFuzzer target (or the random-mutation driver) for the PLY parser.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vantrel_fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vantrel_fuzz::fuzzPly(data, size); }
