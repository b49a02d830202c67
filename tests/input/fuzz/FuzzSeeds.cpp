// Writes the starting corpus of the fuzz targets: <folder>/ply/ and <folder>/obj/.
#include <filesystem>
#include <string>

#include "PlyWriter.h"
#include "support/TestSupport.h"

using namespace vantrel_test;

// Takes the output root as its only argument and returns 2 without one.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::filesystem::path root = argv[1];
    // Mixes float, double and uchar properties so that each binary format reads several value
    // widths from one element.
    PlyTestElement vertex{"vertex",
                          {{"x", "float"}, {"y", "float"}, {"z", "double"}, {"red", "uchar"}, {"green", "uchar"},
                           {"blue", "uchar"}, {"nx", "float"}},
                          {{{0}, {0}, {0}, {255}, {0}, {0}, {1}},
                           {{1}, {0}, {0}, {0}, {255}, {0}, {1}},
                           {{1}, {1}, {0}, {0}, {0}, {255}, {1}},
                           {{0}, {1}, {1}, {9}, {9}, {9}, {1}}}};
    PlyTestElement floatColours{"vertex",
                                {{"x", "float"}, {"y", "float"}, {"z", "float"}, {"r", "float"}, {"g", "float"}, {"b", "float"}},
                                {{{0}, {0}, {0}, {0.5}, {1}, {0}}, {{1}, {0}, {0}, {0}, {0}, {1}}, {{0}, {1}, {0}, {1}, {1}, {1}}}};
    PlyTestElement edge{"edge", {{"a", "int"}, {"tags", "short", true, "ushort"}}, {{{0}, {1, 2}}, {{1}, {}}}};
    // Face rows cover a triangle, a quad, a six-index face, an empty face and a two-index face for
    // triangulation's edge cases.
    PlyTestElement face{"face", {{"vertex_indices", "int", true}},
                        {{{0, 1, 2}}, {{0, 1, 2, 3}}, {{0, 1, 2, 3, 0, 2}}, {{}}, {{3, 2}}}};
    // A single face of 300 indices, all 1.
    PlyTestElement bigFace{"face", {{"vertex_indices", "uint", true, "int"}}, {{std::vector<double>(300, 1)}}};
    int n = 0;
    // Each of the three formats yields mesh<n>.ply and colours<n>.ply, with n running 0, 1, 2.
    for (auto format : {PlyTestFormat::Ascii, PlyTestFormat::BinaryLittleEndian, PlyTestFormat::BinaryBigEndian}) {
        const std::string tag = std::to_string(n++);
        writeFile(root / "ply" / ("mesh" + tag + ".ply"), writePly({vertex, edge, face}, format));
        writeFile(root / "ply" / ("colours" + tag + ".ply"), writePly({floatColours, bigFace}, format));
    }
    writeFile(root / "ply" / "crlf.ply", writePly({vertex, face}, PlyTestFormat::Ascii, true));

    // Uses the "\n#MTL\n" separator that fuzzObj splits on, so the tail lands in m.mtl; map_Kd
    // names t.ppm, which workFolder writes.
    writeFile(root / "obj" / "two.obj",
              "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n"
              "g a\nusemtl red\nf 1/1/1 2/2/1 3/3/1\nusemtl blue\nf 1/1/1 3/3/1 4/1/1\n"
              "g b\nf 1 2 3 4\nf -1 -2 -3\n#MTL\nnewmtl red\nKd 1 0 0\nnewmtl blue\nmap_Kd t.ppm\n");
    // Adds a five-vertex face, the v//vn and v/vt forms, extra spaces around a texture name and
    // options before it.
    writeFile(root / "obj" / "mtl.obj",
              "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\nusemtl a\nf 1/1/1 2/2/1 3/1/1\n"
              "usemtl b\nf 3//1 2//1 1//1\no c\nusemtl a\nf 1/2 2/1 3/2 1/1 2/2\n"
              "\n#MTL\nnewmtl a\nKd 0.5 0.5 0.5\nmap_Kd  t.ppm \nnewmtl b\nKd 1 0 0\nmap_Kd -s 1 1 1 t.ppm\nmap_d t.ppm\n");
    return 0;
}
