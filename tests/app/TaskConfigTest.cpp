/*
 * Checks how a task's JSON becomes input and index configuration: which typed values are taken,
 * refused or only warned about, how unknown and repeated keys are named, and how the task file is
 * opened, parsed and sometimes deleted. LogCapture catches the log during each case, and most
 * tables count WARNING and ERROR lines, so they also fix that one problem gives exactly one line.
 * The AutoSet fixture registers a reader for ".testbox" files, whose bound is six numbers in the
 * file, so IndexConfig::autoSet can place a frame and choose levels from known boxes. The last
 * tests cover reference texts, inputs far from the frame and whether an index frame places the
 * inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/IndexConfig.h"
#include "app/InputConfig.h"
#include "app/TaskFile.h"
#include "app/TaskLimits.h"
#include "core/Model.h"
#include "support/LogCapture.h"
#include "input/ModelInput.h"
#include "platform/tiles/SpatialTransform.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Reference text for the origin test below, which builds from it the expected matrices with a zero
// and with a shifted origin.
const char* kSrs = "ENU:30,120";

// Typed task values: a value of another JSON type (or out of the field's range) keeps the default.
TEST(TaskValues, TakenOnlyWithTheExpectedType) {
    // Each case parses its task text and reduces the resulting config to one int through read, so
    // sums and scaled sums check several fields at once. For example, 917 is minLevel 9 times 100
    // plus maxLevel 17.
    const struct {
        const char* task;
        // Each lambda builds a fresh config per call, so no value carries over from one case into
        // the next.
        std::function<int(const json&)> read;
        int expected;
    } cases[] = {
        {R"({"file":"a","srs":"ENU:30,120","maxLevel":12})", [](const json& j) { InputConfig c; c.parse(j); return c.maxLevel; }, 12},
        {R"({"file":"a","srs":"ENU:30,120","maxLevel":18.0})", [](const json& j) { InputConfig c; c.parse(j); return c.maxLevel; }, 18},
        {R"({"file":"a","srs":"ENU:30,120","maxLevel":-1})", [](const json& j) { InputConfig c; c.parse(j); return c.maxLevel; }, 18},
        {R"({"file":"a","srs":"ENU:30,120","maxLevel":"12"})", [](const json& j) { InputConfig c; c.parse(j); return c.maxLevel; }, 18},
        {R"({"file":"a","srs":"ENU:30,120","maxLevel":4294967296})", [](const json& j) { InputConfig c; c.parse(j); return c.maxLevel; }, 18},
        {R"({"minLevel":-1})", [](const json& j) { IndexConfig c; c.parse(j); return c.minLevel; }, 0},
        {R"({"minLevel":9,"maxLevel":17})", [](const json& j) { IndexConfig c; c.parse(j); return c.minLevel * 100 + c.maxLevel; }, 917},
        {R"({"pixelSize":512.5,"maxVertexCount":true})", [](const json& j) { IndexConfig c; c.parse(j); return c.pixelSize + c.maxVertexCount; }, 256 + 15000},
        {R"({"maxTextureSize":4096})", [](const json& j) { IndexConfig c; c.parse(j); return c.maxTextureSize; }, 4096},
        {R"({"import":{"skip":-1}})", [](const json& j) { IndexConfig c; c.parse(j); return c.importSkip; }, -1},
        {R"({"import":{"skip":3}})", [](const json& j) { IndexConfig c; c.parse(j); return c.importSkip; }, 3},
        {R"({"import":{"skip":-1.0}})", [](const json& j) { IndexConfig c; c.parse(j); return c.importSkip; }, 0},
        {R"({"import":-1})", [](const json& j) { IndexConfig c; c.parse(j); return c.importSkip; }, 0},
        {R"({"alpha":{"geometry":{"skipGpCuted":-2,"skipGpReconCuted":"1"}}})",
         [](const json& j) { IndexConfig c; c.parse(j); return c.alphaSkips.skipGpCuted * 10 + c.alphaSkips.skipGpReconCuted + c.opaqueSkips.skipGpCuted; }, -20},
        {R"({"opaque":{"geometry":{"skipGpReconChildren":4},"texture":{"skipTpCuted":-1,"skipTpChildren":7}}})",
         [](const json& j) { IndexConfig c; c.parse(j); const auto& s = c.opaqueSkips;
             // Worked: skipGpReconChildren 4 times 100, plus skipTpCuted -1 times 10, plus
             // skipTpChildren 7, plus alpha's skipTpChildren left at 0, gives 400 - 10 + 7 = 397.
             // The opaque values do not reach alphaSkips.
             return s.skipGpReconChildren * 100 + s.skipTpCuted * 10 + s.skipTpChildren + c.alphaSkips.skipTpChildren; }, 397},
    };
    // The task text is printed on failure to name the case. The table shows that an input's
    // maxLevel takes 18.0 as 18 but keeps the default 18 for -1, "12" and 4294967296 (2^32, beyond
    // int). import.skip takes -1 and 3 but not -1.0. A pixelSize of 512.5 and a boolean
    // maxVertexCount fall back to 256 and 15000. In the -20 case, alpha skipGpCuted -2 times 10 is
    // the whole sum: the string "1" is not taken and the opaque value adds nothing.
    for (const auto& c : cases) EXPECT_EQ(c.read(json::parse(c.task)), c.expected) << c.task;
}

// A value that is given but not taken is named in exactly one line, as a run reads the task: the
// start-up check, then the index reader. A refused task reports no value as changed.
TEST(TaskValues, AValueNotTakenIsNamedOnce) {
    // Each case gives an index object, the severity its single line must have, and text that line
    // must contain.
    const struct {
        const char* index;
        google::LogSeverity severity;
        const char* line;  // null: no line at all
    } cases[] = {
        {R"({"minLevel":-1})", google::GLOG_ERROR, "task value refused: index.minLevel = -1"},
        {R"({"maxLevel":18.0})", google::GLOG_WARNING, "task value ignored: index.maxLevel = 18.0"},
        {R"({"maxLevel":19.0})", google::GLOG_WARNING, "task value ignored: index.maxLevel = 19.0"},
        {R"({"maxLevel":"19"})", google::GLOG_WARNING, "task value ignored: index.maxLevel = \"19\""},
        {R"({"minLevel":9,"maxLevel":null})", google::GLOG_INFO, nullptr},
        {R"({"pixelSize":16384})", google::GLOG_ERROR, "task value refused: index.pixelSize = 16384"},
        {R"({"pixelSize":512,"maxTextureSize":8192})", google::GLOG_ERROR, "index.maxTextureSize = 8192"},
        {R"({"minLevel":19,"maxLevel":17,"maxTextureSize":16})", google::GLOG_ERROR,
         "index.minLevel = 19 is above index.maxLevel = 17"},
        {R"({"maxTextureSize":16})", google::GLOG_WARNING, "task value changed: index.maxTextureSize = 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The index text is put under an "index" key, because checkTaskValues reads a whole task.
        const json task = {{"index", json::parse(c.index)}};
        LogCapture log;
        // As in a run, the start-up check comes first, and IndexConfig::parse runs only when the
        // check accepts the task. The minLevel 19 above maxLevel 17 case therefore gives one ERROR
        // and no line about maxTextureSize 16, although that value alone gives a "changed"
        // WARNING.
        if (checkTaskValues(task)) {
            IndexConfig config;
            config.parse(task["index"]);
        }
        // Only WARNING and ERROR lines are counted, so INFO output does not affect the result.
        const size_t lines = log.count(google::GLOG_WARNING) + log.count(google::GLOG_ERROR);
        EXPECT_EQ(lines, c.line ? 1u : 0u);
        if (c.line) {
            // The severity matters: an index maxLevel of 18.0 is only a WARNING and is ignored,
            // while an input's maxLevel takes 18.0.
            EXPECT_TRUE(log.has(c.severity, c.line));
        }
    }
}

// A key the task format does not know is read as missing, and its default is used: it is named in
// one WARNING with its path in the task and the known key it resembles, and the task still runs.
TEST(TaskKeys, AnUnknownKeyIsNamedOnceWithItsPathAndTheCloseKey) {
    // Each case gives a whole task and the text of its one WARNING, or null when every key is
    // known.
    const struct {
        const char* task;
        const char* line;  // null: no line at all
    } cases[] = {
        {R"({"inputs":[{"file":"a.obj","srs":"ENU:30,120","srsOrigin":"1,2,3"}]})",
         "task key unknown, ignored: inputs[0].srsOrigin (did you mean srsorigin?)"},
        {R"({"input":[{"file":"a.obj","srs":"ENU:30,120"}]})", "task key unknown, ignored: input (did you mean inputs?)"},
        {R"({"inputs":{"b":{"file":"b.obj"},"a":{"file":"a.obj","maxlevel":19}}})",
         "task key unknown, ignored: inputs[0].maxlevel (did you mean maxLevel?)"},
        {R"({"index":{"opaque":{"geometry":{"skipGpReconCutted":-1}}}})",
         "task key unknown, ignored: index.opaque.geometry.skipGpReconCutted (did you mean skipGpReconCuted?)"},
        {R"({"index":{"alpha":{"textures":{"skipTpCuted":-1}}}})",
         "task key unknown, ignored: index.alpha.textures (did you mean texture?)"},
        {R"({"index":{"import":{"Skip":-1},"minLevel":17}})", "task key unknown, ignored: index.import.Skip (did you mean skip?)"},
        {R"({"index":{"minlevel":17}})", "task key unknown, ignored: index.minlevel (did you mean minLevel?)"},
        {R"({"output":{"sqlite":{"pth":"a/b.db"}}})", "task key unknown, ignored: output.sqlite.pth (did you mean path?)"},
        {R"({"cach":{"enabled":false}})", "task key unknown, ignored: cach.enabled (did you mean enable?)"},
        {R"({"3dtiles":{"jpegquality":80}})", "task key unknown, ignored: 3dtiles.jpegquality (did you mean jpegQuality?)"},
        {R"({"comment":"bunny"})", "task key unknown, ignored: comment"},
        {R"({"index":{"srs":"ENU:30,120","sr":"x"}})", "task key unknown, ignored: index.sr (did you mean srs?)"},
        // Values of another type than an object have no keys to look into.
        {R"({"index":{"import":-1,"opaque":"none"},"inputs":[7]})", nullptr},
        {R"({"inputs":[{"file":"examples/block/block.obj","srs":"EPSG:32633","srsorigin":"601000,5340000,180",
                        "maxLevel":19}],
            "index":{"srs":"ENU:48.20519,16.35938","srsorigin":"0,0,0","minLevel":16,"maxLevel":19,"pixelSize":256,
                     "maxVertexCount":600,"maxTextureSize":1024,"import":{"skip":0},
                     "alpha":{"geometry":{"skipGpCuted":0,"skipGpReconCuted":0,"skipGpReconChildren":0},
                              "texture":{"skipTpCuted":0,"skipTpChildren":0}},
                     "opaque":{"geometry":{"skipGpCuted":0},"texture":{"skipTpChildren":0}}},
            "output":{"path":"out/block","sqlite":{"path":"out/block/t.db"},"skip":0},
            "cach":{"enable":true,"maxMemorySize":2000},"3dtiles":{"jpegQuality":90},"delete":false})",
         nullptr},
    };
    for (const auto& c : cases) {
        // When "inputs" is an object, nlohmann::json's default object keeps its keys sorted. So
        // "a" is inputs[0] even though it is written second, and the path names it that way.
        SCOPED_TRACE(c.task);
        LogCapture log;
        // checkTaskValues accepts every task in this table: an unknown key is warned about and
        // read as missing, and does not refuse the task.
        EXPECT_TRUE(checkTaskValues(json::parse(c.task)));
        // At most one line per task, even when a close key is suggested.
        EXPECT_EQ(log.count(google::GLOG_WARNING) + log.count(google::GLOG_ERROR), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_TRUE(log.has(google::GLOG_WARNING, c.line));
            // A line with no close key must not carry a "did you mean" hint anywhere, as for
            // "comment".
            if (std::string(c.line).find("did you mean") == std::string::npos) {
                EXPECT_FALSE(log.has(google::GLOG_WARNING, "did you mean"));
            }
        }
    }
}

// Only a string origin is used. A missing srsorigin and the array [10,20,30] both give the
// zero-origin matrix, while "10,20,30" gives the shifted one. A missing srs, a numeric srs or a
// task that is not an object gives a null reference.
TEST(TaskValues, SpatialReferenceOriginDefaultsToZero) {
    // Wraps createSpatialReference so that each case is a single JSON text.
    const auto reference = [](const char* text) { return createSpatialReference(json::parse(text)); };
    const auto zero = SpatialReference::create(kSrs, "0,0,0");
    const auto shifted = SpatialReference::create(kSrs, "10,20,30");
    // Every comparison below needs these two references, so the test stops here if kSrs cannot be
    // created.
    ASSERT_TRUE(zero && shifted);
    for (const char* text : {R"({"srs":"ENU:30,120"})", R"({"srs":"ENU:30,120","srsorigin":[10,20,30]})"}) {
        const auto r = reference(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->matrix, zero->matrix) << text;
    }
    const auto r = reference(R"({"srs":"ENU:30,120","srsorigin":"10,20,30"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->matrix, shifted->matrix);
    EXPECT_FALSE(reference(R"({"srsorigin":"0,0,0"})"));
    EXPECT_FALSE(reference(R"({"srs":4326})"));
    EXPECT_FALSE(reference(R"(["srs"])"));
}

// InputConfig::parse returns false for a missing or non-string file, for a non-object element, and
// for a missing or unknown srs; the last two log an ERROR with the file's name. One object is
// reused across the calls.
TEST(TaskValues, InputsWithoutFileOrReferenceAreDropped) {
    InputConfig input;
    EXPECT_FALSE(input.parse(json::parse(R"({"srs":"ENU:30,120"})")));
    EXPECT_FALSE(input.parse(json::parse(R"({"file":7,"srs":"ENU:30,120"})")));
    EXPECT_FALSE(input.parse(json::parse(R"("a.obj")")));
    LogCapture log;
    EXPECT_FALSE(input.parse(json::parse(R"({"file":"场景.obj","srs":"not a reference"})")));
    // The non-ASCII file name appears unchanged in the ERROR line, followed by the reason in
    // parentheses.
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"create srs failed:场景.obj (\"srs\" unknown: \"not a reference\" is not a reference)"}));
    EXPECT_FALSE(input.parse(json::parse(R"({"file":"场景.obj"})")));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"create srs failed:场景.obj (\"srs\" missing)"}));
    // A valid file and srs succeed, and the file is stored exactly as given.
    EXPECT_TRUE(input.parse(json::parse(R"({"file":"场景.obj","srs":"ENU:30,120"})")));
    EXPECT_EQ(input.file, "场景.obj");
}

// A task whose inputs all fail ends with one sentence that says no input could be used and why,
// each input named with its place in the list and its file.
TEST(TaskValues, NoUsableInputIsOneSentenceWithTheReasons) {
    // Each case gives a task and the one sentence readTaskInputs must leave in its out-parameter
    // when it returns no inputs.
    const struct {
        const char* task;
        const char* sentence;  // null: an input is used
    } cases[] = {
        {R"({})", "at least one input is needed, and the task has no \"inputs\" list"},
        {R"({"inputs":"a.obj"})", "at least one input is needed, and the task has no \"inputs\" list"},
        {R"({"inputs":[]})", "at least one input is needed, and the task's \"inputs\" list is empty"},
        {R"({"inputs":[{"file":"bunny.obj"}]})",
         "at least one input is needed, and none could be used: the \"srs\" of inputs[0] (bunny.obj) is missing"},
        {R"({"inputs":[{"file":"bunny.obj","srs":"EPSG32650"}]})",
         "at least one input is needed, and none could be used: the \"srs\" of inputs[0] (bunny.obj) is unknown: "
         "\"EPSG32650\" is not a reference"},
        {R"({"inputs":[{"file":"a.obj","srs":"EPSG:32650","srsorigin":"1,2"},7,{"srs":"EPSG:32650"},{"file":1}]})",
         "at least one input is needed, and none could be used: the \"srsorigin\" of inputs[0] (a.obj) is not three "
         "numbers: \"1,2\"; inputs[1] is not an object; the \"file\" of inputs[2] is missing; the \"file\" of "
         "inputs[3] is not a string"},
        {R"({"inputs":[{"file":"a.obj"},{"file":"b.obj","srs":"ENU:30,120"}]})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        std::string noInput;
        // readTaskInputs returns the usable inputs and fills noInput. The sentence tells apart a
        // missing or non-array "inputs", an empty list, and a list in which every element failed.
        // In the last kind it joins each element's reason with "; ", giving the index and the file
        // where one is known.
        const std::vector<InputConfig> inputs = readTaskInputs(json::parse(c.task), noInput);
        // One usable input is enough: in the last case inputs[0] has no srs, yet b.obj is kept and
        // the sentence stays empty.
        EXPECT_EQ(inputs.empty(), c.sentence != nullptr);
        EXPECT_EQ(noInput, c.sentence ? c.sentence : "");
    }
}

// readTask("") gives null. A non-boolean "delete" keeps the file, while "delete": true removes it
// after the task is read. Each broken file gives null and exactly one ERROR containing its path.
TEST(TaskFile, ReadTaskHandlesDeleteAndRefusesBrokenFiles) {
    TempDir dir("task");
    // Writes text into the temporary folder and returns the full path, so each case can be written
    // inline in the table.
    const auto write = [&](const std::string& name, const std::string& text) {
        writeFile(dir / name, text);
        return (dir / name).string();
    };
    EXPECT_TRUE(readTask("").is_null());

    // "yes" is a string, not true, so the file stays.
    const std::string kept = write("kept.json", R"({"delete":"yes","inputs":[]})");
    EXPECT_TRUE(readTask(kept).is_object());
    EXPECT_TRUE(fs::exists(kept));

    // A true "delete" removes the file, but the parsed task is still returned whole.
    const std::string removed = write("removed.json", R"({"delete":true,"index":{}})");
    const json task = readTask(removed);
    EXPECT_TRUE(task.contains("index"));
    EXPECT_FALSE(fs::exists(removed));

    // Each refusal names the file and why: the reader's position, the system's reason.
    const struct {
        // The file handed to readTask.
        std::string path;
        // Parts that the single ERROR line must contain.
        std::vector<std::string> line;
    } broken[] = {
        {write("broken.json", R"({"inputs":[{"file":"a.obj"}], "index": )"),
         {"任务文件解析失败:", "broken.json (parse error at line 1, column 40: "}},
        {write("empty.json", ""), {"任务文件解析失败:", "empty.json (parse error at line 1, column 1: "}},
        {(dir / "missing.json").string(), {"任务文件打开失败:", "missing.json (No such file or directory)"}},
        {dir.str(), {"任务文件打开失败:" + dir.str() + " (a folder)"}},
        // A key given twice: which value was meant no reader can tell.
        {write("twice.json", R"({"index":{"minLevel":17,"maxLevel":19,"minLevel":5},"delete":true})"),
         {"task key given twice: index.minLevel = 17 and 5; keep the one meant, the task is refused:"}},
        {write("twice-input.json", R"({"inputs":[{"file":"a.obj"},{"file":"b.obj","srs":"EPSG:4326","file":"c.obj"}]})"),
         {"task key given twice: inputs[1].file = \"b.obj\" and \"c.obj\";"}},
        {write("twice-object.json", R"({"output":{"path":"a","skip":[1,{"skip":2}]},"output":{"path":"b"}})"),
         {"task key given twice: output = {...} and {...};"}},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        // A refused file gives a null json, the same result as an empty path.
        EXPECT_TRUE(readTask(c.path).is_null());
        // Exactly one ERROR per refusal. A repeated key is named once with both values, and nested
        // objects are shortened to {...}, as in twice-object.json.
        EXPECT_EQ(log.count(google::GLOG_ERROR), 1u);
        EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, c.line));
        // The path is checked on its own, since the folder case gives the folder's path in the
        // line.
        EXPECT_TRUE(log.has(google::GLOG_ERROR, c.path));
    }
    // twice.json carries "delete": true, yet the refusal leaves it on disk.
    EXPECT_TRUE(fs::exists(dir / "twice.json"));  // a refused task is not deleted
    // Keys the format does not know are named as unknown, however often they come.
    EXPECT_TRUE(readTask(write("note.json", R"({"note":1,"index":{"x":[1,2],"x":3},"note":2})")).is_object());
    // Values without keys are handed back for the caller to refuse.
    EXPECT_TRUE(readTask(write("array.json", "[1,2]")).is_array());
}

TEST(TaskFile, OutputDirectoryEndsWithASeparatorAndDefaultsToTheCurrentFolder) {
    // Each case gives the "output" object and the folder expected from it.
    const struct {
        const char* output;
        std::string expected;
    } cases[] = {
        {R"({"sqlite":{"path":"/data/run/scene.cach"},"path":"/elsewhere"})", "/data/run/"},
        {R"({"sqlite":{"path":"scene.cach"}})", "./"},
        {R"({"sqlite":{"path":7},"path":"/elsewhere"})", "./"},
        {R"({"sqlite":"x","path":"/data/out"})", "/data/out/"},
        {R"({"path":"/data/out/"})", "/data/out/"},
        {R"({"path":"out"})", "out/"},
        {R"({})", "./"},
        {R"(null)", "./"},
    };
    // A string output.sqlite.path decides the folder: "./" when that path has no folder part. A
    // non-string sqlite path also gives "./", even when "path" is set. "path" counts only when
    // "sqlite" is not an object. A separator is added unless one is already there, and an empty or
    // null output gives "./".
    for (const auto& c : cases) EXPECT_EQ(outputDirectory(json::parse(c.output)), c.expected) << c.output;
}

TEST(IndexLevels, LevelOfBoxFollowsTheCubeEdges) {
    // cube(edge) spans edge in x, half of it in y and nothing in z, so its largest extent is edge.
    const auto cube = [](double edge) { return osg::BoundingBoxd(0, 0, 0, edge, edge / 2, 0); };
    // The edge of a level-30 cube: kRootCubeEdge halved 30 times.
    const double tiny = kRootCubeEdge / std::pow(2.0, 30);
    const struct {
        osg::BoundingBoxd box;
        int level;
    } cases[] = {
        {cube(kRootCubeEdge * 1.5), 0},
        {cube(kRootCubeEdge), 0},
        {cube(kRootCubeEdge / 2), 1},
        {cube(kRootCubeEdge / 2 * 1.0001), 0},
        {cube(kRootCubeEdge / 4), 2},
        {cube(100.0), 18},
        {cube(tiny), 30},
        {cube(tiny / 2), 30},
        {cube(0.0), 30},
        {osg::BoundingBoxd(0, 0, 0, 1, 1, 150), 18},
        {osg::BoundingBoxd(), 32},
    };
    // levelOfBox gives the deepest level whose cube edge, kRootCubeEdge / 2^level, still holds the
    // box's largest extent, kept between 0 and 30. An edge of kRootCubeEdge/2 gives 1, but that
    // times 1.0001 no longer fits level 1 and gives 0, as does anything larger than the root.
    // Boxes no larger than tiny, zero extent included, stay at 30. Height counts: 150 m in z gives
    // 18. An invalid default box gives 32.
    for (const auto& c : cases) EXPECT_EQ(levelOfBox(c.box), c.level) << c.box.xMax() << " " << c.box.zMax();
}

// A reader for ".testbox" files: six numbers, the input's box (min x y z, max x y z).
class BoxInput : public ModelInput {
public:
    using ModelInput::ModelInput;
    // The tests only ask for the bound, so loading simply reports failure.
    bool load(Model&) override { return false; }
    // Reads six numbers with strtod, which also accepts forms such as inf, so a file can describe
    // a box of infinite extent. The first text that is not a number gives a default, invalid box.
    osg::BoundingBoxd getBound() override {
        const std::string text = readFile(path);
        const char* p = text.c_str();
        double v[6];
        for (double& x : v) {
            char* end = nullptr;
            // When no number was read, strtod leaves end equal to p, which is the failure check
            // below; otherwise reading goes on where this number stopped.
            x = std::strtod(p, &end);
            if (end == p) return osg::BoundingBoxd();
            p = end;
        }
        // The order is min x y z, then max x y z, matching osg::BoundingBoxd's six-argument
        // constructor.
        return osg::BoundingBoxd(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
};

// Fixture for IndexConfig::autoSet. It gives each test a fresh temporary folder, and gives the
// whole suite the installed model readers plus the testbox reader.
class AutoSet : public ::testing::Test {
protected:
    // Runs once before the suite: it installs the normal readers, then maps the testbox extension
    // to a BoxInput built from the file path.
    static void SetUpTestSuite() {
        installModelInputs();
        ModelInput::registerReader("testbox", [](const std::string& p) { return std::make_shared<BoxInput>(p); });
    }
    // Registers nullptr under the same extension once the suite is over.
    static void TearDownTestSuite() { ModelInput::registerReader("testbox", nullptr); }

    // Writes content to a file in the fixture folder and returns a parsed InputConfig with srs
    // ENU:30,120 and origin 1000,2000,0. extra is pasted just before the closing brace, so it must
    // start with a comma, as in ,"maxLevel":20.
    InputConfig input(const std::string& name, const std::string& content, const char* extra = "") {
        writeFile(dir / name, content);
        InputConfig c;
        EXPECT_TRUE(c.parse(json::parse(std::string(R"({"file":")") + (dir / name).string() +
                                        R"(","srs":"ENU:30,120","srsorigin":"1000,2000,0")" + extra + "}")));
        return c;
    }

    TempDir dir{"autoset"};
};

// When srs, minLevel and maxLevel are all given, autoSet reads no boxes. With inputs it returns
// true, leaves index.box and the input's localBox invalid and keeps maxLevel 12. With an empty
// input list it returns false even so.
TEST_F(AutoSet, CompleteConfigurationIsLeftAlone) {
    std::vector<InputConfig> none;
    IndexConfig index;
    index.parse(json::parse(R"({"srs":"ENU:30,120","minLevel":10,"maxLevel":12})"));
    EXPECT_FALSE(index.autoSet(none));

    std::vector<InputConfig> inputs = {input("a.testbox", "0 0 0 10 10 10")};
    LogCapture log;
    EXPECT_TRUE(index.autoSet(inputs));
    EXPECT_FALSE(index.box.valid());
    EXPECT_FALSE(inputs[0].localBox.valid());  // never read
    EXPECT_EQ(index.maxLevel, 12);
}

// The .obj and .ply inputs give no box here. So autoSet succeeds only with a given srs and
// minLevel, and then only raises maxLevel: to the largest input maxLevel (20), or to minLevel when
// that is higher (22).
TEST_F(AutoSet, InputsWithoutBoxesOnlyRaiseTheMaximumLevel) {
    std::vector<InputConfig> inputs = {input("a.obj", "v 0 0 0\n", R"(,"maxLevel":20)"), input("b.ply", "ply\n")};
    IndexConfig given;
    given.parse(json::parse(R"({"srs":"ENU:30,120","minLevel":10})"));
    LogCapture log;
    EXPECT_TRUE(given.autoSet(inputs));
    EXPECT_EQ(given.maxLevel, 20);
    EXPECT_EQ(given.minLevel, 10);
    // The INFO line records that the inputs gave no usable bounding box.
    EXPECT_TRUE(log.hasAll(google::GLOG_INFO, {"inputs bouding box not valide"}));
    // A given minLevel below the inputs' maxLevels: their nodes split down to it.
    IndexConfig deeper;
    deeper.parse(json::parse(R"({"srs":"ENU:30,120","minLevel":22})"));
    EXPECT_TRUE(deeper.autoSet(inputs));
    EXPECT_EQ(deeper.maxLevel, 22);

    // Without srs, or without minLevel, the boxes would be needed. So autoSet fails and leaves srs
    // null and minLevel at 0.
    IndexConfig noReference;
    noReference.parse(json::parse(R"({"minLevel":10})"));
    EXPECT_FALSE(noReference.autoSet(inputs));
    EXPECT_FALSE(noReference.srs);
    IndexConfig noMinimum;
    noMinimum.parse(json::parse(R"({"srs":"ENU:30,120"})"));
    EXPECT_FALSE(noMinimum.autoSet(inputs));
    EXPECT_EQ(noMinimum.minLevel, 0);
}

// The union of the two boxes is x -50..50, y -20..30, z 0..25; c.obj adds none. With nothing
// given, autoSet places a frame at the inputs. It takes minLevel from the union and maxLevel from
// input a's maxLevel of 21.
TEST_F(AutoSet, BoxesPlaceAFrameAtTheInputsAndGiveTheMinimumLevel) {
    std::vector<InputConfig> inputs = {input("a.testbox", "-50 -20 5 10 20 25", R"(,"maxLevel":21)"),
                                       input("b.testbox", "0 0 0 50 30 10"), input("c.obj", "v 0 0 0\n")};
    IndexConfig index;
    LogCapture log;
    ASSERT_TRUE(index.autoSet(inputs));
    ASSERT_TRUE(index.srs);
    // INFO lines give the computed centre and its longitude and latitude, which match the inputs'
    // ENU point 30,120.
    EXPECT_TRUE(log.hasAll(google::GLOG_INFO, {"center2 x:"}));
    EXPECT_TRUE(log.hasAll(google::GLOG_INFO, {"degree longitude:120", "latitude:30"}));
    // The frame's origin lies one metre below the bottom centre of the inputs.
    // (The frame is a little rotated against the inputs' own, 2 km away: centimetres at the corners.)
    EXPECT_NEAR(index.box.zMin(), 1.0, 0.05);
    // Centre x and y come out near 0 because the frame's origin sits under the union's horizontal
    // centre.
    EXPECT_NEAR(index.box.center().x(), 0.0, 0.05);
    EXPECT_NEAR(index.box.center().y(), 0.0, 0.05);
    // The width of 100 m is the union's span from -50 to 50.
    EXPECT_NEAR(index.box.xMax() - index.box.xMin(), 100.0, 0.05);
    EXPECT_EQ(index.minLevel, 18);  // a 100 m box fits a level-18 cube (152.9 m)
    EXPECT_EQ(index.maxLevel, 21);
    // minLevel is exactly what levelOfBox gives for the placed box.
    EXPECT_EQ(index.minLevel, levelOfBox(index.box));
    // A boxed input gets both its localBox and its worldBox; c.obj gets neither.
    EXPECT_TRUE(inputs[0].localBox.valid() && inputs[0].worldBox.valid());
    EXPECT_FALSE(inputs[2].localBox.valid());

    // With a given reference the box is taken in it.
    IndexConfig given;
    // These are the inputs' own srs and srsorigin, so the box needs no transform: xMin -50 and
    // zMax 25 come out as written. The given maxLevel 19 is raised to 21 by input a.
    given.parse(json::parse(R"({"srs":"ENU:30,120","srsorigin":"1000,2000,0","maxLevel":19})"));
    ASSERT_TRUE(given.autoSet(inputs));
    EXPECT_NEAR(given.box.xMin(), -50.0, 1e-6);
    EXPECT_NEAR(given.box.zMax(), 25.0, 1e-6);
    EXPECT_EQ(given.minLevel, 18);
    EXPECT_EQ(given.maxLevel, 21);
}

TEST_F(AutoSet, BoxWithoutExtentFailsInsteadOfLevel32) {
    // strtod reads "-inf" and "inf", so this box has infinite x extent.
    std::vector<InputConfig> inputs = {input("inf.testbox", "-inf 0 0 inf 1 1")};
    IndexConfig index;
    index.parse(json::parse(R"({"srs":"ENU:30,120","maxLevel":19})"));
    // autoSet must fail, with or without a given srs, rather than store level 32.
    EXPECT_FALSE(index.autoSet(inputs));
    EXPECT_NE(index.minLevel, 32);
    IndexConfig noReference;
    EXPECT_FALSE(noReference.autoSet(inputs));
}

// An "ENU:lat,lon" point out of range is named with the number that is, in the reference's ERROR
// line, for an input and for the index; when the two numbers swapped are in range, it says so.
TEST_F(AutoSet, AnEnuPointOutOfRangeIsNamedAndSwappedNumbersAreSaidToBe) {
    // Each case gives an ENU text and the reason enuRangeProblem must return. The reason is empty
    // when latitude lies in -90..90 and longitude in -360..360, both ends included, as 90,-360
    // shows.
    const struct {
        const char* srs;
        const char* reason;  // null: in range
    } cases[] = {
        {"ENU:116.39459,39.90537",
         "latitude 116.39459 outside -90..90; the two numbers look swapped: \"ENU:lat,lon\" takes the latitude "
         "first, \"ENU:39.90537,116.39459\""},
        {"ENU: -151.2 , -33.9",
         "latitude -151.2 outside -90..90; the two numbers look swapped: \"ENU:lat,lon\" takes the latitude first, "
         "\"ENU:-33.9,-151.2\""},
        {"ENU:95,100", "latitude 95 outside -90..90"},
        {"ENU:48.2,396.37", "longitude 396.37 outside -360..360"},
        {"ENU:100,400", "latitude 100 outside -90..90, longitude 400 outside -360..360"},
        {"ENU:90,-360", nullptr},
        {"ENU:-90,360", nullptr},
        {"ENU:48.2,196.37", nullptr},
    };
    std::vector<InputConfig> inputs = {input("a.obj", "v 0 0 0\n")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srs);
        EXPECT_EQ(SpatialReference::enuRangeProblem(c.srs), c.reason ? c.reason : "");
        LogCapture log;
        std::string noInput;
        // An inputs list with one object, whose srs is the case text.
        const json task = {{"inputs", {{{"file", "a.obj"}, {"srs", c.srs}}}}};
        EXPECT_EQ(readTaskInputs(task, noInput).empty(), c.reason != nullptr);
        IndexConfig index;
        // The same text used as the index's srs: a point out of range leaves srs null.
        index.parse(json{{"srs", c.srs}, {"minLevel", 17u}});
        EXPECT_EQ(index.srs == nullptr, c.reason != nullptr);
        if (!c.reason) continue;
        const std::string problem = std::string("out of range: \"") + c.srs + "\" has " + c.reason;
        EXPECT_EQ(noInput, "at least one input is needed, and none could be used: the \"srs\" of inputs[0] (a.obj) is " +
                               problem);
        // With the srs refused and a.obj giving no box, autoSet fails. autoSetFailure then names
        // the range problem and the input without a box.
        EXPECT_FALSE(index.autoSet(inputs));
        EXPECT_EQ(index.autoSetFailure(inputs), "the index's \"srs\" is " + problem +
                                                    ", and without a usable \"srs\" the index is placed from the "
                                                    "inputs' bounding boxes; inputs without one: " +
                                                    inputs[0].file);
        // Two ERRORs with the same text: one from creating the input's reference, one from the
        // index's.
        EXPECT_EQ(log.count(google::GLOG_ERROR, std::string("SpatialReference create failed:") + c.srs + " (" +
                                                    c.reason + ")"),
                  2u);
    }
}

// An "ENU:lat,lon" number that is not decimal (strtod reads "0x30" as 48) is refused and named, for
// an input and for the index.
TEST_F(AutoSet, AnEnuNumberThatIsNotDecimalIsRefusedAndNamed) {
    // strtod would read hex integers, hex floats and inf; enuNumberProblem names each one as not
    // decimal.
    const struct {
        const char* srs;
        const char* reason;
    } cases[] = {
        {"ENU:0x30,16.35938", "latitude 0x30 not a decimal number"},
        {"ENU:48.2, 0X10", "longitude 0X10 not a decimal number"},
        {"ENU:0x1p5,16.3", "latitude 0x1p5 not a decimal number"},
        {"ENU:inf,16.3", "latitude inf not a decimal number"},
    };
    std::vector<InputConfig> inputs = {input("a.obj", "v 0 0 0\n")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srs);
        EXPECT_EQ(SpatialReference::enuNumberProblem(c.srs), c.reason);
        LogCapture log;
        std::string noInput;
        // The refused input leaves no usable input, and the sentence gives the number problem.
        EXPECT_TRUE(readTaskInputs(json{{"inputs", {{{"file", "a.obj"}, {"srs", c.srs}}}}}, noInput).empty());
        EXPECT_EQ(noInput, std::string("at least one input is needed, and none could be used: the \"srs\" of "
                                       "inputs[0] (a.obj) is not decimal: \"") +
                               c.srs + "\" has " + c.reason);
        IndexConfig index;
        index.parse(json{{"srs", c.srs}, {"minLevel", 17u}});
        EXPECT_FALSE(index.srs);
        // Again two ERRORs, one for each place the text is used.
        EXPECT_EQ(log.count(google::GLOG_ERROR,
                            std::string("SpatialReference create failed:") + c.srs + " (" + c.reason + ")"),
                  2u);
    }
    EXPECT_EQ(SpatialReference::enuNumberProblem("ENU:48.2,16.3"), "");
    // "a,b" holds no number at all, so it is not a number problem, and the reason is empty.
    EXPECT_EQ(SpatialReference::enuNumberProblem("ENU:a,b"), "");
}

// An "srs" that is not a reference is named as such with the accepted texts, and so is it when the
// index cannot be placed without it: not as a missing "srs" or "minLevel".
TEST_F(AutoSet, AReferenceThatIsNotOneIsNamedWithTheAcceptedTexts) {
    // autoSetFailure builds one sentence. It says why the index's srs is unusable, or which of srs
    // and minLevel are missing, and then lists the inputs without a box, here a.obj.
    const struct {
        const char* index;
        std::string failure;
    } cases[] = {
        {R"({"srs":"ENU:39.9,116.4,50","minLevel":17})",
         "the index's \"srs\" is unknown: \"ENU:39.9,116.4,50\" is not a reference (accepted: \"EPSG:n\", "
         "\"ENU:lat,lon\" (two numbers, no height), WKT or PROJ strings), and without a usable \"srs\" the index is "
         "placed from the inputs' bounding boxes; inputs without one: "},
        {R"({"srs":"ENU:30,120","srsorigin":"0,0","minLevel":17})",
         "the index's \"srsorigin\" is not three numbers: \"0,0\", and without a usable \"srs\" the index is placed "
         "from the inputs' bounding boxes; inputs without one: "},
        {R"({"minLevel":17,"maxLevel":19})",
         "without \"srs\" the index is placed from the inputs' bounding boxes; inputs without one: "},
        {R"({"srs":"ENU:30,120"})",
         "without \"minLevel\" the index is placed from the inputs' bounding boxes; inputs without one: "},
        {R"({})",
         "without \"srs\" and \"minLevel\" the index is placed from the inputs' bounding boxes; inputs without one: "},
    };
    std::vector<InputConfig> inputs = {input("a.obj", "v 0 0 0\n")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        LogCapture log;
        IndexConfig index;
        // Parsing the index logs the reference failure; autoSet and autoSetFailure then read the
        // resulting state.
        index.parse(json::parse(c.index));
        EXPECT_FALSE(index.autoSet(inputs));
        EXPECT_EQ(index.autoSetFailure(inputs), c.failure + inputs[0].file);
        // Only the three-number ENU text is refused as not a reference, and its ERROR lists the
        // accepted forms.
        if (c.failure.find("is not a reference") != std::string::npos) {
            EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"SpatialReference create failed:ENU:39.9,116.4,50 (not a "
                                                        "reference; accepted: \"EPSG:n\", \"ENU:lat,lon\""}));
        }
    }
}

}  // namespace

// An input is checked against the index frame's origin only where the task placed one near the
// models (an ENU point, or a "srsorigin" other than 0,0,0); one that lies more than 100 km from it
// is named once with the distance and the origin.
TEST(FarInputs, NamedWhenTheyLieFarFromThePlacedOrigin) {
    // The input's box in its own reference, near that reference's origin, so the distance comes
    // from where the input's srsorigin places it.
    const osg::BoundingBoxd box(0, 0, 0, 200, 100, 30);
    // A projected reference with an origin placed near the models, used below for both index and
    // input.
    const std::string utm = R"("srs":"EPSG:32633","srsorigin":"601000,5340000,0")";
    const struct {
        std::string index;
        std::string input;
        std::string warning;  // empty: none
    } cases[] = {
        {R"({"srs":"ENU:48.2,16.37"})", R"({"srs":"ENU:48.2,16.37","srsorigin":"-99000,0,0"})", ""},
        {R"({"srs":"ENU:48.2,16.37"})", R"({"srs":"ENU:48.2,16.37","srsorigin":"-150000,0,0"})",
         "input far.obj lies 150 km from the index frame's origin (ENU:48.2,16.37): check its \"srs\" and "
         "\"srsorigin\""},
        {R"({"srs":"enu:48.2,16.37","srsorigin":"0,0,0"})", R"({"srs":"EPSG:32633","srsorigin":"0,0,0"})",
         " km from the index frame's origin (enu:48.2,16.37): "},
        {"{" + utm + "}", R"({"srs":"EPSG:32633","srsorigin":"601000,5340000,180"})", ""},
        {"{" + utm + "}", R"({"srs":"EPSG:32605","srsorigin":"601000,5340000,180"})",
         " km from the index frame's origin (EPSG:32633, srsorigin 601000,5340000,0): "},
        // A reference's own coordinates: the origin is no place of the task's.
        {R"({"srs":"EPSG:32633"})", R"({"srs":"EPSG:32605","srsorigin":"601000,5340000,180"})", ""},
        {R"({"srs":"EPSG:32633","srsorigin":" 0, 0, 0 "})", R"({"srs":"EPSG:32605","srsorigin":"601000,5340000,0"})",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index + " " + c.input);
        IndexConfig index;
        index.parse(json::parse(c.index));
        ASSERT_TRUE(index.srs);
        json element = json::parse(c.input);
        // Every input is named far.obj, which the warning quotes.
        element["file"] = "far.obj";
        InputConfig input;
        ASSERT_TRUE(input.parse(element));
        LogCapture log;
        // warnFarInput returns whether it warned. Worked: -99000 m is under 100 km and passes,
        // while -150000 m is reported as 150 km. An index in EPSG:32633 with no srsorigin, or with
        // " 0, 0, 0" (spaces allowed), has no placed origin. So even an EPSG:32605 input draws no
        // warning.
        EXPECT_EQ(warnFarInput(input.file, box, input.srs, index), !c.warning.empty());
        // One WARNING per far input, none otherwise.
        EXPECT_EQ(log.count(google::GLOG_WARNING), c.warning.empty() ? 0u : 1u);
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.has(google::GLOG_WARNING, c.warning));
        }
    }
}

// A frame placed at the inputs is an ENU point too, named by its latitude and longitude.
TEST_F(AutoSet, AFramePlacedAtTheInputsHasAnOrigin) {
    // A frame placed by autoSet records its origin as ENU text, with latitude and longitude near
    // the inputs' own ENU point 30,120.
    std::vector<InputConfig> inputs = {input("a.testbox", "-50 -20 5 10 20 25")};
    IndexConfig index;
    ASSERT_TRUE(index.autoSet(inputs));
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(index.origin.rfind("ENU:30.0", 0), 0u) << index.origin;
    EXPECT_NE(index.origin.find(",120.0"), std::string::npos) << index.origin;
    LogCapture log;
    // That frame counts as placed, and the input it was placed at lies at its origin, so no
    // warning is given.
    EXPECT_FALSE(warnFarInput(inputs[0].file, osg::BoundingBoxd(-50, -20, 5, 10, 20, 25), inputs[0].srs, index));
}

// Before the import an input without a box is known by its origin only where the task placed that
// near the model; a reference's own origin (0,0,0 of a projection) says nothing of where the model
// lies, and what the trees hold then decides. A frame refused names itself and a frame that works.
TEST(FramePlacement, InputsAreKnownByTheirPlacedOriginsAndWhatTheTreesHold) {
    // A projected reference with an origin placed near the model.
    const std::string beijing = R"("srs":"EPSG:32650","srsorigin":"440000,4420000,50")";
    // scan is a small box around the origin, given relative to it. rawScan is the same area in the
    // projection's raw coordinates, far from the projection's 0,0.
    const osg::BoundingBoxd scan(-20, -20, 0, 20, 20, 5), rawScan(439980, 4419980, 50, 440020, 4420020, 55);
    const struct {
        std::string index, input;
        const osg::BoundingBoxd* inserted;  // in the input's reference, or none
        bool placed;
    } cases[] = {
        {"{" + beijing + "}", "{" + beijing + "}", nullptr, true},
        {"{" + beijing + "}", "{" + beijing + "}", &scan, true},
        {R"({"srs":"EPSG:32650"})", "{" + beijing + "}", nullptr, false},
        {R"({"srs":"EPSG:4978"})", "{" + beijing + "}", nullptr, false},
        {R"({"srs":"EPSG:32650"})", R"({"srs":"EPSG:32650"})", nullptr, true},
        {R"({"srs":"EPSG:32650"})", R"({"srs":"EPSG:32650"})", &rawScan, false},
        {"{" + beijing + "}", R"({"srs":"EPSG:32650"})", &rawScan, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index + " " + c.input + (c.inserted ? " inserted" : ""));
        IndexConfig index;
        index.parse(json::parse(c.index));
        ASSERT_TRUE(index.srs);
        json element = json::parse(c.input);
        element["file"] = "scan.ply";
        std::vector<InputConfig> inputs(1);
        ASSERT_TRUE(inputs[0].parse(element));
        LogCapture log;
        // An empty InputExtent stands for nothing inserted in the trees yet.
        const InputExtent inserted = c.inserted ? InputExtent{inputs[0].srs, *c.inserted} : InputExtent{};
        // Worked cases: index and input with the same placed origin pass. An index in EPSG:32650
        // or EPSG:4978 with no placed origin is refused for an input known only by its placed
        // origin. With neither side placed, nothing is known and it passes, until rawScan is in
        // the trees. An index with the placed origin accepts rawScan.
        EXPECT_EQ(framePlacesTheInputs(index, inputs, inserted), c.placed);
        // A refusal is one ERROR. It names the frame and suggests an ENU frame that places the
        // inputs within 0.1 mm.
        EXPECT_EQ(log.count(google::GLOG_ERROR), c.placed ? 0u : 1u);
        if (!c.placed)
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "index frame " + index.frame + " would place the inputs up to "));
        if (!c.placed)
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "places them within 0.1 mm: \"index\": {\"srs\": \"ENU:39.9"));
    }
}
