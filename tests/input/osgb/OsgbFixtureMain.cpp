// Writes an OSGB tile set for the reader's tests and benchmark.
//   osgb_fixture <folder>                     the test tile set (see OsgbFixture.h)
//   osgb_fixture <folder> <tiles> <cells>     a benchmark tile set of that many tiles
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/osgb/OsgbFixture.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <folder> [<tiles> <cells>]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = argc == 2 ? vantrel_test::osgb::writeTileSet(folder)
                              : vantrel_test::osgb::writeBenchmarkTileSet(folder, std::atoi(argv[2]), std::atoi(argv[3]));
    if (!ok) std::fprintf(stderr, "writing the tile set into %s failed\n", folder.c_str());
    return ok ? 0 : 1;
}
