/*
 * Tests the naming, creation and cleanup of the reconstruction's temporary mesh files. The name
 * predicate is run against exact matches and near misses. Meshes are opened, filled and read back
 * inside folders whose paths reach 1110 characters and go beyond PATH_MAX; DeepFolder builds those
 * folders through directory descriptors, and the mesh's two files must be gone once the mesh is
 * destroyed. A forked child that opens a mesh and then kills itself leaves exactly two files.
 * removeReconLeftovers must delete those and spare near-miss names, folders, symlinks and link
 * targets, and it must report an error for a missing folder.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ReportedLines.h"
#include "recon/CoredFileMeshData.h"
#include "recon/ReadCoredMesh.h"
#include "recon/ReconTempFiles.h"
#include "support/TestSupport.h"

using namespace PELK;
namespace fs = std::filesystem;
using Mesh = CoredFileMeshData<PlyColorAndValueVertex<float>>;

namespace {

// Folders nested under `base` until the path is at least `length` characters long, made and
// removed through descriptors, since such a path may be beyond what one call accepts.
class DeepFolder {
public:
    // folders_[0] holds the base's descriptor and folders_[k + 1] the one opened on names_[k]; the
    // destructor relies on that pairing. Each name is at most 200 characters and just long enough
    // to reach `length` once its slash is counted: a path of 1000 with a length of 1110 gives a
    // name of 109, and 1000 + 1 + 109 = 1110.
    DeepFolder(const std::string& base, size_t length) : path_(base) {
        int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        folders_.push_back(fd);
        while (path_.size() < length) {
            const std::string name(std::min<size_t>(200, std::max<size_t>(1, length - path_.size() - 1)), 'd');
            // A failed step ends the descent early; the size check in the test then reports the
            // short path.
            if (::mkdirat(fd, name.c_str(), 0700) != 0) break;
            // Opening relative to the parent's descriptor means no single call is ever handed the
            // whole long path.
            fd = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) break;
            folders_.push_back(fd);
            names_.push_back(name);
            path_ += "/" + name;
        }
    }
    ~DeepFolder() {
        // Innermost first: a folder can be removed only after its child is gone and its own
        // descriptor is closed.
        for (size_t k = names_.size(); k-- > 0;) {
            ::close(folders_[k + 1]);
            ::unlinkat(folders_[k], names_[k].c_str(), AT_REMOVEDIR);
        }
        ::close(folders_[0]);
    }
    const std::string& path() const { return path_; }
    // Descriptor of the deepest folder.
    int fd() const { return folders_.back(); }
    size_t entries() const {
        // An O_PATH descriptor cannot be listed, so a readable one is opened on "." inside it;
        // closedir also closes that descriptor.
        const int listing = ::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        size_t n = 0;
        if (DIR* dir = ::fdopendir(listing)) {
            while (const dirent* e = ::readdir(dir)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
            ::closedir(dir);
        }
        return n;
    }

private:
    std::string path_;
    std::vector<int> folders_;
    std::vector<std::string> names_;
};

size_t fileCount(const fs::path& dir) {
    // Counts entries of every kind, folders and links included, not only regular files.
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(ReconTempFiles, NamesMatchTheirPatternExactly) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {".vantrel-recon-aZ09xY.tmp", true},
        {".vantrel-recon-AAAAAA.tmp", true},
        {".vantrel-recon-aZ09x.tmp", false},    // five characters
        {".vantrel-recon-aZ09xYz.tmp", false},  // seven
        {".vantrel-recon-aZ-9xY.tmp", false},   // not of the alphabet
        {".vantrel-recon-aZ.9xY.tmp", false},
        {".vantrel-recon-aZ09xY.tmp~", false},
        {".vantrel-recon-aZ09xY", false},
        {"vantrel-recon-aZ09xY.tmp", false},
        {".vantrel-recon-aZ09xY.TMP", false},
        {"aZ09xY", false},  // the six characters alone, as earlier versions named them
        {"", false},
    };
    // The name is shown on failure, to tell which case broke.
    for (const auto& c : cases) EXPECT_EQ(isReconTempName(c.name), c.matches) << c.name;
}

// Output folders of 1110 characters (their files were refused once) and beyond PATH_MAX.
TEST(ReconTempFiles, FilesAreMadeInFoldersOfAnyPathLength) {
    vantrel_test::TempDir dir("rtf");
    // One length inside PATH_MAX and one 300 characters beyond it.
    for (size_t length : {size_t(1110), size_t(PATH_MAX) + 300}) {
        SCOPED_TRACE(length);
        DeepFolder deep(dir.str(), length);
        ASSERT_GE(deep.path().size(), length);
        ReconErrors errors;
        {
            std::unique_ptr<Mesh> mesh = Mesh::open(deep.path(), errors, 16);
            ASSERT_TRUE(mesh) << vantrel_test::takeReported(errors);
            // Right after opening, the folder holds the point file and the polygon file.
            EXPECT_EQ(deep.entries(), 2u);
            // The name is the folder path, a slash and 25 characters, which is the length of a
            // name that matches the pattern tested above.
            EXPECT_EQ(mesh->pointFile().name().size(), deep.path().size() + 1 + 25);
            for (int i = 0; i < 10; ++i) mesh->appendPoint(PlyColorAndValueVertex<float>());
            mesh->appendPolygonLocked({0, 1, 9});
            std::vector<PlyColorAndValueVertex<float>> vertices;
            std::vector<std::vector<int>> polygons;
            // The ten points and the one triangle must come back intact through the long path.
            ASSERT_TRUE(readCoredMesh(*mesh, vertices, polygons));
            EXPECT_EQ(vertices.size(), 10u);
            EXPECT_EQ(polygons, (std::vector<std::vector<int>>{{0, 1, 9}}));
        }
        // The mesh was destroyed at the end of the block above, and its two files went with it.
        EXPECT_EQ(deep.entries(), 0u);
        EXPECT_FALSE(errors.failed()) << vantrel_test::takeReported(errors);
        // Cleanup must also work at these path lengths, and it finds nothing left to remove.
        const LeftoverRemoval removal = removeReconLeftovers(deep.path());
        EXPECT_EQ(removal.removed, 0);
        EXPECT_EQ(removal.error, "");
    }
}

// What a run killed during a reconstruction leaves behind goes at the next run; nothing else does.
TEST(ReconTempFiles, LeftoversOfAKilledRunAreRemovedAndNothingElse) {
    vantrel_test::TempDir dir("rtf");
    // A forked child can die by SIGKILL without running destructors, so its temporary files stay
    // behind as a killed run's would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReconErrors errors;
        std::unique_ptr<Mesh> mesh = Mesh::open(dir.str(), errors, 16);
        if (mesh) mesh->appendPoint(PlyColorAndValueVertex<float>());
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died by the signal, not by reaching _exit(1).
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(fileCount(dir.path()), 2u) << "the point file and the polygon file";

    // Near misses of the leftover pattern, plus unrelated files, that cleanup must leave alone.
    const std::vector<std::string> kept = {"tileset.json", ".vantrel.lock", "aZ09xY", ".vantrel-recon-aZ09x.tmp",
                                           ".vantrel-recon-aZ09xY.tmp.bak", "vantrel-recon-aZ09xY.tmp"};
    for (const std::string& name : kept) vantrel_test::writeFile(dir / name, "keep");
    // A folder and a link of such names stay, and the link's target is not touched.
    fs::create_directory(dir / ".vantrel-recon-FOLDER.tmp");
    vantrel_test::TempDir outside("rtf");
    vantrel_test::writeFile(outside / ".vantrel-recon-TARGET.tmp", "target");
    fs::create_symlink(outside / ".vantrel-recon-TARGET.tmp", dir / ".vantrel-recon-LINK00.tmp");
    fs::create_directory_symlink(outside.path(), dir / ".vantrel-recon-LINKED.tmp");

    const LeftoverRemoval removal = removeReconLeftovers(dir.str());
    // Only the two leftover files of the killed child are removed.
    EXPECT_EQ(removal.removed, 2);
    EXPECT_EQ(removal.error, "");
    for (const std::string& name : kept) EXPECT_EQ(vantrel_test::readFile(dir / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(dir / ".vantrel-recon-FOLDER.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / ".vantrel-recon-LINK00.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / ".vantrel-recon-LINKED.tmp"));
    EXPECT_EQ(vantrel_test::readFile(outside / ".vantrel-recon-TARGET.tmp"), "target");
    // The kept files plus the folder and the two links: three more than kept.size().
    EXPECT_EQ(fileCount(dir.path()), kept.size() + 3);
    EXPECT_EQ(fileCount(outside.path()), 1u);

    // A missing folder must be reported as an error, not silently skipped.
    EXPECT_EQ(removeReconLeftovers((dir / "missing").string()).error.empty(), false);
}
