// The OBJ loader compiled into the fuzz target, so that the sanitizers see inside it too.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
