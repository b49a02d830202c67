/*
 * Writes a small textured OBJ model and a task for it, then runs the vantrel binary through a
 * shell and reads its logs back. writeTerrainModel and terrainTask share one folder: the task's
 * single input names folder/terrain.obj and its output is folder/out. runProgram returns the exit
 * code and the merged standard output and error, and infoLog and errorLines read vantrel.INFO from
 * the log folder a run was given.
 */
#include "app/TaskFixture.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include <stb/stb_image_write.h>

#include "support/TestSupport.h"

namespace vantrel_test {

namespace fs = std::filesystem;

void writeTerrainModel(const fs::path& folder, int n) {
    std::vector<unsigned char> pixels(64 * 32 * 3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            unsigned char* p = &pixels[(y * 64 + x) * 3];
            // Red steps 4 a column and green 8 a row, so every texel's red-green pair is unique;
            // blue alternates 200 and 40 as a checker.
            p[0] = (unsigned char)(x * 4);
            p[1] = (unsigned char)(y * 8);
            p[2] = (unsigned char)((x + y) % 2 ? 200 : 40);
        }
    stbi_write_png((folder / "ground.png").c_str(), 64, 32, 3, pixels.data(), 64 * 3);
    // A 4-channel texture makes the glass transparent.
    std::vector<unsigned char> glass(8 * 8 * 4);
    // Bytes cycle R, G, B, A: the colour bytes get 100, 140 and 180, and every fourth byte, the
    // alpha, gets 120.
    for (size_t i = 0; i < glass.size(); ++i) glass[i] = i % 4 == 3 ? 120 : (unsigned char)(100 + i % 4 * 40);
    stbi_write_png((folder / "glass.png").c_str(), 8, 8, 4, glass.data(), 8 * 4);
    writeFile(folder / "terrain.mtl",
              "newmtl ground\nKd 1 1 1\nmap_Kd ground.png\n\nnewmtl glass\nKd 1 1 1\nmap_Kd glass.png\n");

    std::ofstream obj(folder / "terrain.obj");
    obj << "mtllib terrain.mtl\no terrain\nusemtl ground\n";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // n must be at least 2 for n - 1 to divide, and heights stay within 5 to 9; each v
            // line gets exactly one vt line, so vertex and texture indices match.
            const double x = -100.0 + 200.0 * i / (n - 1), y = -100.0 + 200.0 * j / (n - 1);
            obj << "v " << x << ' ' << y << ' ' << 7.0 + 2.0 * std::sin(x / 23.0) * std::cos(y / 31.0) << '\n'
                << "vt " << double(i) / (n - 1) << ' ' << double(j) / (n - 1) << '\n';
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // OBJ indices are 1-based; each cell with a, b on row j and c, d on row j+1 becomes
            // triangles a-b-d and a-d-c, so n = 11 gives 121 vertices and 200 triangles.
            const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
            obj << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << d << '/' << d << '\n'
                << "f " << a << '/' << a << ' ' << d << '/' << d << ' ' << c << '/' << c << '\n';
        }
    // Canopy indices follow the n*n terrain vertices: n = 11 gives m = 2 and base = 121, so one
    // quad of vertices 122 to 125 at height 20.
    const int m = n / 4, base = n * n;
    obj << "o canopy\nusemtl glass\n";
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i)
            obj << "v " << -40.0 + 80.0 * i / (m - 1) << ' ' << -40.0 + 80.0 * j / (m - 1) << " 20\n"
                << "vt " << double(i) / (m - 1) << ' ' << double(j) / (m - 1) << '\n';
    for (int j = 0; j + 1 < m; ++j)
        for (int i = 0; i + 1 < m; ++i) {
            const int a = base + j * m + i + 1, b = a + 1, c = a + m, d = c + 1;
            obj << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << d << '/' << d << "\nf " << a << '/' << a
                << ' ' << d << '/' << d << ' ' << c << '/' << c << '\n';
        }
}

nlohmann::json terrainTask(const fs::path& folder) {
    const std::string frame = "ENU:48.2,16.37";
    return {
        {"inputs", {{{"file", (folder / "terrain.obj").string()}, {"srs", frame}, {"maxLevel", 19}}}},
        {"index",
         {{"srs", frame}, {"minLevel", 17}, {"maxLevel", 19}, {"pixelSize", 64}, {"maxVertexCount", 800}}},
        {"output", {{"path", (folder / "out").string()}}},
        {"cach", {{"enable", true}}},
    };
}

std::string shellQuoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult runProgram(const std::string& args, const fs::path& workDir, const std::string& shellPrefix) {
    const fs::path program = binaryDir() / "src" / "app" / "vantrel";
    // args are spliced in unquoted, so callers quote them with shellQuoted; 2>&1 folds standard
    // error into the captured output.
    const std::string command = "cd " + shellQuoted(workDir.string()) + " && " + shellPrefix + " " +
                                shellQuoted(program.string()) + " " + args + " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    // If the shell cannot start, code stays -1 and output stays empty.
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    // A run ended by a signal rather than an exit reports -1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string infoLog(const fs::path& logDir) { return readFile(logDir / "vantrel.INFO"); }

std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> lines;
    // A line counts only when a newline followed by E precedes it, so an E line at the very start
    // of the log is not listed; a last line with no newline runs to the end of the text.
    for (size_t at = log.find("\nE"); at != std::string::npos; at = log.find("\nE", at + 1))
        lines.push_back(log.substr(at + 1, log.find('\n', at + 1) - at - 1));
    return lines;
}

}  // namespace vantrel_test
