#pragma once
// The lines a reconstruction's stages reported, as one text for comparisons.
#include <string>

#include "recon/ReconErrors.h"

namespace vantrel_test {

// "[ERROR] text\n" and "[WARNING] text\n" lines in the order reported; the sink is emptied.
inline std::string takeReported(PELK::ReconErrors& errors) {
    std::string text;
    for (const PELK::ReconErrors::Line& line : errors.lines())
        text += (line.severity == PELK::ReconErrors::Severity::Error ? "[ERROR] " : "[WARNING] ") + line.text + "\n";
    errors.clear();
    return text;
}

}  // namespace vantrel_test
