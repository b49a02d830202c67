#include "app/RunTask.h"

#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "app/CachModel.h"
#include "app/Flags.h"
#include "app/IndexConfig.h"
#include "app/InputConfig.h"
#include "app/InsertedExtent.h"
#include "app/ProcessData.h"
#include "app/RunTrace.h"
#include "app/StagedCache.h"
#include "app/TaskFile.h"
#include "app/TaskLimits.h"
#include "cach/CachManager.h"
#include "cach/CachSerializeSqlite.h"
#include "core/Model.h"
#include "platform/util/FolderLock.h"
#include "progress/Console.h"
#include "recon/ReconTempFiles.h"
#include "spatial/AddModelParams.h"
#include "spatial/CutCheck.h"
#include "spatial/NodeMethods.h"
#include "spatial/SpatialIndex.h"
#include "spatial/Surface.h"
#include "spatial/TileSetCheck.h"
#include "spatial/TilesOutput.h"
#include "spatial/UnusedRecords.h"

namespace PELK {

namespace {

using json = nlohmann::json;

constexpr int kExitFinished = 0;
constexpr int kExitFailed = -1;

// What the console's line says of the output folder when the run is interrupted.
constexpr char kInterruptedBeforePublish[] = "the earlier tile set is unchanged";
constexpr char kInterruptedInPublish[] =
    "the new tile set was being published: the next run into the folder completes or undoes that";
constexpr char kInterruptedAfterPublish[] = "the new tile set is published";

// Shares of the run in the progress report.
constexpr double kInputConfigWeight = 0.01;
constexpr double kImportWeight = 0.09;
constexpr double kAlphaWeight = 0.1;
constexpr double kOpaqueWeight = 0.7;
constexpr double kSaveWeight = 0.1;
// Shares of one input's import.
constexpr double kCachModelShare = 0.1;
constexpr double kOpaqueAddShare = 0.8;
constexpr double kAlphaAddShare = 0.1;
// The insertion cut reaches past a cube by this share of its half extent, divided by pixelSize.
constexpr double kInsertionMarginPixels = 4.0;

const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

void flushLogs() { google::FlushLogFiles(google::GLOG_INFO); }

void beginStoreTransaction(CachManager& cache) {
    if (auto& store = cache.serializer) store->beginTransaction();
}

void commitStoreTransaction(CachManager& cache) {
    if (auto& store = cache.serializer) store->commitTransaction();
}

// Whether any triangle of the model has surface (triangleHasSurface, on the mesh's own coordinates).
bool hasSurface(const Model& model) {
    for (const auto& mesh : model.meshes) {
        if (!mesh) continue;
        const size_t count = mesh->vertices.size();
        for (const osg::Vec3ui& t : mesh->triangles)
            if (t[0] < count && t[1] < count && t[2] < count &&
                triangleHasSurface(osg::Vec3d(mesh->vertices[t[0]]), osg::Vec3d(mesh->vertices[t[1]]),
                                   osg::Vec3d(mesh->vertices[t[2]])))
                return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

bool treeEmpty(const SpatialIndex& tree) { return tree.root->children.empty() && tree.root->cutMeshes.empty(); }

// The insertion's settings, made once: every input is inserted, and the tile set is checked, with
// the same cut margin.
AddModelParams insertionSettings(const IndexConfig& index) {
    AddModelParams params;
    params.minLevel = index.minLevel;
    params.maxVertexCount = index.maxVertexCount;
    params.cutMargin = kInsertionMarginPixels / index.pixelSize;
    return params;
}

// Reloads both trees from the object cache. False (after an ERROR line) when the cache is disabled
// or holds no trees.
bool reloadTrees(CachManager& cache, SpatialIndex& opaqueIndex, SpatialIndex& alphaIndex) {
    if (!cache.serializer) {
        LOG(ERROR) << "import skip reloads the trees from the object cache, which is disabled";
        return false;
    }
    warnChangedInputs(cache);
    alphaIndex.root->loadAll(cache);
    opaqueIndex.root->loadAll(cache);
    if (treeEmpty(alphaIndex) && treeEmpty(opaqueIndex)) {
        LOG(ERROR) << "import skip: the object cache holds no trees to reload";
        return false;
    }
    return true;
}

// Loads every input into both trees. False (after an ERROR line) when no input was imported.
bool importInputs(const std::vector<InputConfig>& inputs, const IndexConfig& index, const AddModelParams& insertion,
                  CachManager& cache, SpatialIndex& opaqueIndex, SpatialIndex& alphaIndex) {
    // Each input is one step of the import: made up of its three stages when it loads, or a plain
    // step when it does not.
    const double share = 1.0 / double(inputs.size());
    std::vector<std::string> failed;
    for (const InputConfig& input : inputs) {
        auto model = std::make_shared<Model>();
        if (!model->load(input.file)) {
            LOG(ERROR) << "load model failed:" << input.file;
            failed.push_back(input.file);
            step(1);
            continue;
        }
        if (!hasSurface(*model)) {
            LOG(ERROR) << "input has no triangle with an area:" << input.file;
            failed.push_back(input.file);
            step(1);
            continue;
        }
        warnFarInput(input.file, model->bound, input.srs, index);
        beginStage("cachModel:", 1, kCachModelShare * share);
        cachModel(*model, cache);
        endStage();

        AddModelParams params = insertion;
        params.maxLevel = input.maxLevel;
        params.source = input.file;
        const double vertices = double(model->vertexCount());
        beginStage("opaqueIndex->addModel:", vertices, kOpaqueAddShare * share);
        opaqueIndex.addModel(model, input.srs, params);
        endStage();
        beginStage("alphaIndex->addModel:", vertices, kAlphaAddShare * share);
        alphaIndex.addModel(model, input.srs, params);
        endStage();
    }
    if (failed.size() == inputs.size()) {
        LOG(ERROR) << "no input converted: " << failed.size() << " of " << inputs.size() << " inputs failed: "
                   << joined(failed);
        return false;
    }
    if (!failed.empty())
        LOG(ERROR) << failed.size() << " of " << inputs.size() << " inputs failed: " << joined(failed);
    warnOverBudgetLeaves(*opaqueIndex.root, index.maxVertexCount);
    warnOverBudgetLeaves(*alphaIndex.root, index.maxVertexCount);
    beginStoreTransaction(cache);
    opaqueIndex.root->saveAll(cache);
    alphaIndex.root->saveAll(cache);
    commitStoreTransaction(cache);
    flushLogs();
    return true;
}

// False (after an ERROR line) once the object cache has lost a record: a node would miss pieces,
// results or textures that were reported as made.
bool storeIntact(const CachManager& cache) {
    if (!cache.storeFailed()) return true;
    LOG(ERROR) << "cach store write failed, records of this run are lost";
    return false;
}

// A run that reloads the trees gives their nodes new pieces and results; the ones they had before
// are referred to by nothing and go, so that reloads keep the cache at one run's records as well.
void dropReplacedRecords(CachManager& cache, const SpatialIndex& opaqueIndex, const SpatialIndex& alphaIndex) {
    DroppedRecords dropped;
    if (!dropUnusedRecords(cache, {opaqueIndex.root.get(), alphaIndex.root.get()}, dropped))
        LOG(WARNING) << "cach records of the reloaded trees' earlier results not all dropped";
    LOG(INFO) << "cach records no tree refers to dropped, meshes:" << dropped.meshes
              << " textures:" << dropped.textures;
}

// A run in its output folder, which it holds (the lock) from `lock` until it ends, and the object
// cache it writes. Until it publishes, what it makes there goes again when it ends: the staged set,
// the object cache's staged store, the temporary files of its reconstructions, and the files and
// folders of its trace (the lock file, where none stood, and the folders it created). The folder is
// released last.
class UnpublishedRun {
public:
    UnpublishedRun(TilesOutput& output, CachManager& cache) : output(output), cache(cache) {}
    ~UnpublishedRun();
    UnpublishedRun(const UnpublishedRun&) = delete;
    UnpublishedRun& operator=(const UnpublishedRun&) = delete;

    // Takes the output folder; false (after an ERROR line) when another run holds it or it cannot
    // be locked.
    bool lock();

    TilesOutput& output;
    CachManager& cache;
    RunTrace trace;
    bool published = false;  // from the publish on, the folder is left to it

private:
    FolderLock folderLock;
    bool locked = false;
};

bool UnpublishedRun::lock() {
    const std::string folder = output.outputPath().string();
    if (folderLock.tryLock(folder)) return locked = true;
    if (folderLock.busy)
        LOG(ERROR) << "output folder in use by another run:" << folder;
    else
        LOG(ERROR) << "output folder cannot be locked:" << folderLock.error;
    return false;
}

UnpublishedRun::~UnpublishedRun() {
    if (!published) {
        if (locked) {
            // The staged set of a run that does not publish goes here, while the run holds the
            // folder (the publish discards what it leaves itself).
            output.discardStaged();
            removeReconLeftovers(output.outputPath().string());
            // The store is closed before its files go.
            cache.serializer.reset();
        }
        removeRunTrace(trace);
    }
    folderLock.unlock();
}

// The object cache's files in the output folder: the database, the run's staged store and the side
// files of each.
std::vector<std::filesystem::path> cacheFiles(const nlohmann::json& task) {
    nlohmann::json output = task.is_object() && task.contains("output") ? task["output"] : nlohmann::json();
    const std::string store = CachSerializeSqlite::cachFileName(output);
    std::vector<std::filesystem::path> files;
    for (const std::string& file : {store, CachSerializeSqlite::stagedFileName(store)})
        for (const std::string& name : CachSerializeSqlite::ownFileNames(file)) files.push_back(name);
    return files;
}

// Takes the output folder for this run, settles a publish an earlier run left unfinished there and
// the staged store of its object cache, and opens the run's staged store (with the cached records
// when `reload`); the files this makes where none stood go into `run`'s trace. False (after an
// ERROR line) when another run works in the folder, the folder's earlier tile set cannot be
// restored, an earlier staged store cannot be settled, or the cache is enabled but cannot be opened.
bool prepareOutputFolder(nlohmann::json& task, bool reload, UnpublishedRun& run) {
    TilesOutput& output = run.output;
    const std::string folder = output.outputPath().string();
    const std::vector<std::filesystem::path> lockFile =
        absentPaths({output.outputPath() / FolderLock::kLockFileName});
    if (!run.lock()) return false;
    run.trace.files = lockFile;
    if (!output.recoverPublish()) return false;
    if (!settleStagedCache(task, output.outputPath())) {
        LOG(ERROR) << "cach store an earlier run staged cannot be settled in:" << folder;
        return false;
    }
    // A run killed while it reconstructed left its temporary files; the lock says none is in use.
    const LeftoverRemoval leftovers = removeReconLeftovers(folder);
    if (leftovers.removed > 0) LOG(INFO) << "temporary files of an earlier run removed:" << leftovers.removed;
    if (!leftovers.error.empty()) LOG(WARNING) << "temporary file of an earlier run not removed:" << leftovers.error;
    const std::vector<std::filesystem::path> cache = absentPaths(cacheFiles(task));
    run.trace.files.insert(run.trace.files.begin(), cache.begin(), cache.end());
    CachManager& cach = run.cache;
    if (!cach.openStaged(task, reload) && cach.enable) {
        LOG(ERROR) << "cach store cannot be opened in:" << folder;
        return false;
    }
    return true;
}

// Runs a tree's passes and hands the tree to the tile set when they succeed.
void processTree(const char* stage, double weight, SpatialIndex& tree, const IndexConfig& index,
                 const ProcessSkips& skips, CachManager& cache, TilesOutput& output) {
    beginStage(stage, 1, weight);
    if (processData(tree.root, index, skips, cache)) {
        flushLogs();
        output.addIndex(tree.root);
    }
    endStage();
}

int convert(nlohmann::json& task, std::chrono::milliseconds statusInterval, RunSummary* summary) {
    std::string noInput;
    std::vector<InputConfig> inputs = readTaskInputs(task, noInput);
    if (inputs.empty()) {
        LOG(ERROR) << noInput;
        return kExitFailed;
    }
    LOG(INFO) << "inputs config loaded,input count :" << inputs.size();

    // The object cache opens only once the output folder is known and taken (below), so that a
    // refused task leaves no file behind.
    startTaskReporter(FLAGS_taskserver, FLAGS_taskname, statusInterval);
    beginStage("globe", 1, 0);

    IndexConfig index;
    index.parse(member(task, "index"));
    beginStage("input config", double(inputs.size()), kInputConfigWeight);
    if (!index.complete() && !index.autoSet(inputs)) {
        LOG(INFO) << "indexConfig config failed";
        LOG(ERROR) << "indexConfig config failed: " << index.autoSetFailure(inputs);
        return kExitFailed;
    }
    endStage();
    LOG(INFO) << "indexConfig  finished  minLevel:" << index.minLevel << " maxLevel:" << index.maxLevel;
    warnShallowInputs(inputs, index);
    if (!framePlacesTheInputs(index, inputs)) return kExitFailed;

    TilesOutput output;
    CachManager cache;  // the run's own: the pieces, textures and tree records it writes
    UnpublishedRun unpublished(output, cache);
    if (!output.loadConfig(task)) {
        LOG(ERROR) << "output config failed";
        return kExitFailed;
    }
    unpublished.trace.folders = output.createdFolders();
    const bool reload = index.importSkip < 0;
    if (!prepareOutputFolder(task, reload, unpublished)) return kExitFailed;
    index.outputDir = outputDirectory(member(task, "output"));
    output.minLevel = index.minLevel;
    output.pixelSize = index.pixelSize;
    output.matrix = index.srs->matrix;
    const AddModelParams insertion = insertionSettings(index);

    SpatialIndex opaqueIndex(cache, index.srs, true);
    SpatialIndex alphaIndex(cache, index.srs, false);
    beginStage("import geometry:", double(inputs.size()), kImportWeight);
    const bool imported = reload ? reloadTrees(cache, opaqueIndex, alphaIndex)
                                 : importInputs(inputs, index, insertion, cache, opaqueIndex, alphaIndex);
    if (!imported || !storeIntact(cache)) return kExitFailed;
    endStage();
    const osg::BoundingBoxd inserted = insertedBox({opaqueIndex.root.get(), alphaIndex.root.get()}, index.minLevel);
    if (!framePlacesTheInputs(index, inputs, {index.srs, inserted})) return kExitFailed;
    LOG(INFO) << "add model finished";
    if (reload) {
        const bool alphaKept = skippedNodesHaveResults(alphaIndex.root, index, index.alphaSkips, "alpha");
        if (!skippedNodesHaveResults(opaqueIndex.root, index, index.opaqueSkips, "opaque") || !alphaKept)
            return kExitFailed;
    }

    // The top-level pieces hold every input's area and every node's pieces hold its children's, or
    // nothing is published.
    const bool cutHolds = cutHoldsTheInputs(cache, {&opaqueIndex, &alphaIndex});
    const bool levelsHold =
        levelsHoldTheCut({opaqueIndex.root.get(), alphaIndex.root.get()}, index.minLevel, index.maxLevel);
    if (!cutHolds || !levelsHold) return kExitFailed;

    processTree("process alpha data:", kAlphaWeight, alphaIndex, index, index.alphaSkips, cache, output);
    processTree("process opaque data:", kOpaqueWeight, opaqueIndex, index, index.opaqueSkips, cache, output);
    if (!storeIntact(cache)) return kExitFailed;
    if (output.tilesCreated == 0) {
        LOG(ERROR) << "no tile has content: no node at minLevel " << index.minLevel
                   << " has a result (maxLevel " << index.maxLevel << ")";
        return kExitFailed;
    }
    beginStage("save b3dm:", double(output.tilesCreated), kSaveWeight);
    const bool staged = output.stage();
    endStage();
    if (!staged) {
        // The run ends as stopped: the reporter sends status 2 when it is destroyed.
        LOG(ERROR) << "save b3dm failed";
        return kExitFailed;
    }
    // Every input triangle is in a tile as written, or nothing is published.
    if (!tileSetHoldsThePieces({opaqueIndex.root.get(), alphaIndex.root.get()}, output, index.minLevel,
                               index.maxLevel, insertion.cutMargin))
        return kExitFailed;
    if (reload) dropReplacedRecords(cache, opaqueIndex, alphaIndex);
    // The run's store is complete: sealed with the mark of the set about to be published, it takes
    // the earlier store's place once that set is the folder's (also when this run dies meanwhile:
    // the next run into the folder settles it).
    const std::filesystem::path stagedIndex = output.outputPath() / TilesOutput::kStagingFolder / "tileset.json";
    if (!storeIntact(cache) || !cache.sealStaged(tileSetMark(stagedIndex))) return kExitFailed;
    unpublished.published = true;
    setInterruptNote(kInterruptedInPublish);
    const bool published = output.publishStaged();
    setInterruptNote(published ? kInterruptedAfterPublish : kInterruptedBeforePublish);
    if (!settleStagedCache(task, output.outputPath()))
        LOG(WARNING) << "cach store of this run left staged, the next run into the folder settles it";
    if (!published) {
        LOG(ERROR) << "save b3dm failed";
        return kExitFailed;
    }
    endStage();

    finishTaskReporter();
    LOG(INFO) << "finished";
    if (summary) *summary = {output.tilesCreated, output.outputPath().string()};
    return kExitFinished;
}

}  // namespace

int runTask(nlohmann::json& task, std::chrono::milliseconds statusInterval, RunSummary* summary) {
    setInterruptNote(kInterruptedBeforePublish);
    try {
        return convert(task, statusInterval, summary);
    } catch (const std::bad_alloc&) {
        // Caught out here, so that the run's clean-up ran as the exception left it: what the run
        // made in the output folder and did not publish is gone.
        LOG(ERROR) << "out of memory, the run stopped";
        return kExitFailed;
    }
}


}  // namespace PELK
