#pragma once
// Command-line flags of vantrel, defined once in Flags.cpp.
#include <gflags/gflags_declare.h>

DECLARE_string(task);
DECLARE_string(taskname);
DECLARE_string(taskserver);
DECLARE_int32(pixelSize);
DECLARE_int32(reconDepth);
