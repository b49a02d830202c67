#pragma once
// Names and places of the reconstruction's temporary files. They are made relative to a
// descriptor of their folder, so that a folder path of any length (even beyond PATH_MAX) serves,
// and they carry a name of their own, so that those a killed run left behind can be found.
#include <string>

namespace PELK {

// ".vantrel-recon-" + six characters of [A-Za-z0-9] + ".tmp".
constexpr char kReconTempPrefix[] = ".vantrel-recon-";
constexpr char kReconTempSuffix[] = ".tmp";
constexpr int kReconTempUniqueLength = 6;

// Whether `name` (a bare file name) is one of those names exactly.
bool isReconTempName(const std::string& name);

// A close-on-exec descriptor of the folder (`flags` such as O_PATH or O_RDONLY, with O_DIRECTORY
// added); an empty path is the current folder. A path beyond PATH_MAX is opened one component at
// a time. -1 with errno set when it fails.
int openFolder(const std::string& path, int flags);

// Creates a new, empty file of such a name in the folder, exclusively (mode 0600, never through a
// link), open for reading and writing; `name` gets its name. The six characters come from the
// system's random source, anew while the name is taken. -1 with errno set when it fails.
int createReconTempFile(int folderFd, std::string& name);

struct LeftoverRemoval {
    int removed = 0;
    // The first failure (the folder or a file), empty when there was none.
    std::string error;
};

// Removes the regular files of such names that an earlier run left in the folder; links and
// anything else of such a name stay, and no link is followed. For the process that holds the
// folder, before it starts reconstructing there.
LeftoverRemoval removeReconLeftovers(const std::string& folder);

}  // namespace PELK
