/*
 * Tests loadGlFunctions with a fake lookup. The lookup returns a dummy function for every name
 * except the one in g_absent. With no name absent, every checked entry point comes from the
 * lookup. With one name absent, the load fails and reports that name.
 */
#include "render/GlFunctions.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace PELK;

namespace {

void dummy() {}
const char* g_absent = nullptr;

// Gives null only for the name held in g_absent, and the dummy function otherwise.
GlProc lookupAllBut(const char* name) {
    return g_absent && std::strcmp(name, g_absent) == 0 ? nullptr : &dummy;
}

}  // namespace

TEST(GlFunctions, EveryEntryPointComesFromTheLookup) {
    GlFunctions gl;
    std::string missing;
    g_absent = nullptr;
    ASSERT_TRUE(loadGlFunctions(gl, lookupAllBut, &missing));
    EXPECT_EQ(reinterpret_cast<GlProc>(gl.glClear), &dummy);  // GL 1.1 as well
    EXPECT_EQ(reinterpret_cast<GlProc>(gl.glDrawElements), &dummy);
    EXPECT_EQ(reinterpret_cast<GlProc>(gl.glGenerateMipmap), &dummy);
}

TEST(GlFunctions, AMissingEntryPointIsNamed) {
    for (const char* name : {"glGetString", "glBlendFuncSeparate", "glDrawElements"}) {
        GlFunctions gl;
        std::string missing;
        g_absent = name;
        EXPECT_FALSE(loadGlFunctions(gl, lookupAllBut, &missing));
        EXPECT_EQ(missing, name);
    }
    // Cleared so later tests find every name.
    g_absent = nullptr;
}
