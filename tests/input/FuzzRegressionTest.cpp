// Replays hostile inputs (tests/input/fixtures/fuzz/<target>/: those the fuzz targets crashed on,
// and hand-made ones): each must be handled without a crash or a hang, and under a sanitizer
// build without a report.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/FuzzEntries.h"
#include "support/TestSupport.h"

namespace {

std::vector<std::filesystem::path> fixtures(const std::string& target) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(
             vantrel_test::sourceDir() / "tests" / "input" / "fixtures" / "fuzz" / target, ec))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(FuzzRegressions, PlyInputsAreHandled) {
    vantrel_fuzz::quietLog();
    for (const auto& path : fixtures("ply")) {
        SCOPED_TRACE(path.string());
        const std::string bytes = vantrel_test::readFile(path);
        EXPECT_EQ(vantrel_fuzz::fuzzPly(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

TEST(FuzzRegressions, ObjInputsAreHandled) {
    vantrel_fuzz::quietLog();
    for (const auto& path : fixtures("obj")) {
        SCOPED_TRACE(path.string());
        const std::string bytes = vantrel_test::readFile(path);
        EXPECT_EQ(vantrel_fuzz::fuzzObj(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}
