// hostsim: the host simulator. It drives RaZuzozEderad the way the Rhino plug-in does: loads it
// from an add-in folder, initialises it, describes a scene through the exports and the callbacks,
// synchronises with the receiver and exits with the result.
#include "console.h"
#include "demoscene.h"
#include "filereasons.h"
#include "hostlibrary.h"
#include "hostscene.h"
#include "hoststate.h"
#include "hosttext.h"
#include "objscene.h"
#include "options.h"
#include "session.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace hostsim {
namespace {

namespace fs = std::filesystem;

// Exit codes of hostsim's own failures, apart from the library's results 0 to 7.
constexpr int kExitUsage = 64;
constexpr int kExitBadInput = 65;
constexpr int kExitNoLibrary = 69;

constexpr int kLibraryInfo = 5530071;

// The program name at index 0 is skipped. On Windows each wide argument is turned into UTF-8, the
// form PathFromUtf8 expects when Run makes paths of them.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
#if defined(_WIN32)
  // The ANSI argv cannot hold every path; the wide command line can.
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const std::wstring text(wide[i]);
    arguments.push_back(FromU16(U16String(text.begin(), text.end()).c_str()));
  }
  ::LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i)
    arguments.emplace_back(argv[i]);
#endif
  return arguments;
}

fs::path ExecutableFolder() {
#if defined(_WIN32)
  // Room for the longest path Windows allows, so the name is not cut short. The returned length
  // leaves out the terminator, and resize drops the unused zeros, which would otherwise become
  // part of the path.
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return fs::path(buffer).parent_path();
#else
  // The link leads to the running program whatever the current folder is; when it cannot be read,
  // the current folder is used instead.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
#endif
}

// A list of names for one summary line: the first few, then how many more there are.
std::string NameList(const std::vector<std::string>& names) {
  // Ten names a to j give ": a, b, c, d, e, f, g, h and 2 more". No names give an empty text, so
  // the caller can append the list straight after a count.
  constexpr std::size_t kShown = 8;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
    list += (list.empty() ? ": " : ", ") + names[i];
  if (names.size() > kShown)
    list += " and " + std::to_string(names.size() - kShown) + " more";
  return list;
}

// A negative syncMode in the report means that the exchange did not get as far as the host, and
// the counts of described nodes are then left out.
void PrintSummary(const Scene& scene, const RunReport& report, int result, const std::string& receiver,
                  const std::string& logNote, const std::string& stateNote) {
  std::printf("hostsim: %s -> %s\n", scene.title.c_str(), receiver.c_str());
  std::printf("  result             %d (%s)\n", report.result, ResultText(report.result).c_str());
  if (report.syncMode >= 0) {
    std::printf("  sync mode          %d (%s)\n", report.syncMode, SyncModeName(report.syncMode));
  } else {
    std::printf("  sync mode          none (the exchange did not reach the host)\n");
  }
  std::printf("  changes reported   %zu modified, %zu deleted\n", report.modifiedReported,
              report.deletedReported);
  std::printf("  geometry requests  %zu%s\n", report.requested.size(), NameList(report.requested).c_str());
  if (report.syncMode >= 0) {
    std::printf(
        "  described          %zu nodes (%zu layers, %zu objects, %zu instances, %zu camera), "
        "%zu materials, %zu with a texture\n",
        report.DescribedNodes(), report.layers, report.objects, report.instances, report.cameras,
        report.materials, report.textures);
  }
  // A scene can have gone out although the run failed, so sending alone does not count as success:
  // the geometry and material counts appear only with a successful result.
  if (report.sendSceneCalled && result != RAZUZOZEDERAD_RESULT_SUCCESS) {
    // What went out of a synchronisation that did not end well is nothing the receiver confirmed.
    std::printf(
        "  sent               nothing confirmed: the synchronisation %s while the scene (%ld nodes) "
        "was being sent\n",
        result == RAZUZOZEDERAD_RESULT_CANCELLED ? "was cancelled" : "failed", report.SentNodes());
  } else if (report.sendSceneCalled) {
    const long nodes = report.SentNodes();
    std::printf(
        "  sent               %ld nodes, geometry of %zu objects (%zu triangles, %zu vertices), "
        "%zu materials%s\n",
        nodes, report.builtObjects, report.builtTriangles, report.builtVertices, report.materials,
        report.sendSceneOk ? "" : " (the library reports that sending failed)");
  } else {
    std::printf("  sent               nothing\n");
  }
  if (report.imagesReported) {
    std::string leftOut;
    for (std::size_t i = 0; i < report.imageLines.size() && i < 3; ++i)
      leftOut += (i == 0 ? ": " : "; ") + report.imageLines[i];
    if (report.imageLines.size() > 3)
      leftOut += " and " + std::to_string(report.imageLines.size() - 3) + " more";
    std::printf(
        "  images             %zu sent (%llu bytes), %zu held by the receiver already, %zu left out%s\n",
        report.imagesSent, report.imageBytesSent, report.imagesHeld, report.imagesLeftOut, leftOut.c_str());
  }
  if (!report.textureCopyFailures.empty()) {
    std::printf(
        "  texture copies     %zu failed (the receiver's texture folder cannot be written from here), "
        "the first: %s\n",
        report.textureCopyFailures.size(), report.textureCopyFailures.front().c_str());
  }
  if (report.buildFailures != 0)
    std::printf("  geometry failures  %zu\n", report.buildFailures);
  if (report.unknownRequests != 0)
    std::printf("  unknown requests   %zu\n", report.unknownRequests);
  if (!report.libraryErrors.empty()) {
    std::printf("  library errors     %zu, the first: %s\n", report.libraryErrors.size(),
                report.libraryErrors.front().c_str());
  }
  std::printf("  log                %s\n", logNote.c_str());
  std::printf("  state              %s\n", stateNote.c_str());
  // Run writes its closing errors to standard error afterwards; flushing keeps the summary ahead
  // of them when both streams go to one place.
  std::fflush(stdout);
}

// Works in a fixed order: options, scene, remembered state, library, session, new state, report. A
// failure in the options, scene, state or library loading returns at once with one of the codes
// above and leaves the state file untouched; once the session has synchronised, the library's
// result is returned.
int Run(const std::vector<std::string>& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, options, error)) {
    std::fprintf(stderr, "hostsim: %s\n(hostsim --help shows the options)\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("hostsim %s\n", RZ_VERSION);
    return 0;
  }
  PrepareConsole();
  InstallCancelHandler();

  const fs::path addinFolder =
      options.addinFolder.empty() ? ExecutableFolder() : PathFromUtf8(options.addinFolder);
  const fs::path logFolder = options.logFolder.empty() ? fs::current_path() : PathFromUtf8(options.logFolder);
  fs::path stateFile;
  if (!options.stateFile.empty()) {
    stateFile = PathFromUtf8(options.stateFile);
  } else if (options.demo) {
    stateFile = fs::current_path() / "hostsim-demo.hostsim";
  } else {
    // The suffix is added to the full name: model.obj gets model.obj.hostsim in the same folder.
    stateFile = PathFromUtf8(options.objFile + ".hostsim");
  }
  // Made absolute before parent_path is taken for the demo folder, because a bare file name has an
  // empty parent.
  stateFile = fs::absolute(stateFile);

  // The scene, with its GUIDs and times.
  Scene scene;
  std::vector<std::string> warnings;
  std::string keyPrefix;
  if (options.demo) {
    const fs::path folder = stateFile.parent_path();
    if (!BuildDemoScene(folder / "hostsim-demo.3dm", folder / "hostsim-demo-textures",
                        options.changeDemoObject, scene, error)) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return kExitBadInput;
    }
    keyPrefix = "demo:";
  } else {
    ObjReadOptions read;
    read.zUp = options.objZUp;
    read.singleSided = options.objSingleSided;
    if (!ReadObjScene(PathFromUtf8(options.objFile), read, scene, warnings, error)) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return kExitBadInput;
    }
    // The prefix goes into the keys the GUIDs are made from, so equal names in two OBJ files do
    // not share a GUID. It also ties them to the document path: under another path the same file
    // gets new GUIDs, and its nodes count as new.
    keyPrefix = "obj:" + scene.documentPath + "|";
  }
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "hostsim: warning: %s\n", warning.c_str());
  // Must come before CompareWithState, which matches objects by the GUIDs and times set here. The
  // problems CheckScene finds are all printed before giving up, not just the first.
  FinishScene(scene, keyPrefix);
  const std::vector<std::string> problems = CheckScene(scene);
  for (const std::string& problem : problems)
    std::fprintf(stderr, "hostsim: %s\n", problem.c_str());
  if (!problems.empty())
    return kExitBadInput;

  HostState before;
  // With forgetState the file is not even read, so a malformed one does not stop the run. before
  // then stays empty, every object is reported as modified and nothing as deleted.
  if (!options.forgetState && !LoadState(stateFile, before, error)) {
    std::fprintf(stderr, "hostsim: %s (--forget-state starts afresh)\n", error.c_str());
    return kExitBadInput;
  }
  const SceneChanges changes = CompareWithState(scene, before);

  SyncRequest request;
  // A GUID from the options wins, then the remembered one, then one derived from the document key.
  // Because the state stores the GUID that was used, one chosen by option in a successful run
  // carries over to later runs without the option.
  request.documentGuid = !options.documentGuid.empty()  ? options.documentGuid
                         : !before.documentGuid.empty() ? before.documentGuid
                                                        : GuidFromKey("document:" + scene.documentKey);
  request.merge = options.merge;
  // -1 stands for no earlier run; before.merge alone would not show this, as its default of 0
  // could also have been read from a file.
  request.previousMerge = before.loaded ? before.merge : -1;
  request.host = options.host;
  request.geometryDelayMs = options.geometryDelayMs;

  // The library, as the plug-in loads it.
  HostLibrary library;
  if (!library.Load(PathToUtf8(addinFolder), error)) {
    std::fprintf(stderr, "hostsim: cannot load %s: %s\n", library.File().c_str(), error.c_str());
    return kExitNoLibrary;
  }
  const LibraryApi& api = library.Api();
  const int info = api.GetInfo();
  if (info != kLibraryInfo)
    std::fprintf(stderr, "hostsim: warning: RaZuzozEderad_GetInfo returned %d\n", info);

  std::error_code ec;
  // The folder has to exist before Initialize gets its path. The error code is not looked at here;
  // a folder that could not be made shows up in the check for the log file.
  fs::create_directories(logFolder, ec);
  const std::string logFolderText = HostPath(logFolder);
  // The UTF-16 texts are temporaries that end with this statement, so the pointers are good only
  // during the call.
  api.Initialize(ToU16(HostPath(addinFolder)).c_str(), ToU16(logFolderText).c_str());
  const std::string logFile = HostPath(logFolder / "dizadi.log");
  // The library goes on without its log when the file cannot be made; so does hostsim, but it says so.
  std::string logNote = logFile;
  if (!fs::is_regular_file(logFolder / "dizadi.log", ec)) {
    std::string reason = FolderWriteProblem(logFolder);
    if (reason.empty())
      reason = "the library could not make its log file there";
    logNote = "none: the log folder " + logFolderText + " cannot be written (" + reason + ")";
    std::fprintf(stderr, "hostsim: warning: no log: the log folder %s cannot be written: %s (--log)\n",
                 logFolderText.c_str(), reason.c_str());
  }
  // Empty when there is no log, so that the error messages do not point to a file that is not
  // there.
  const std::string seeLog = logNote == logFile ? ", see " + logFile : std::string();

  const std::string receiver = (options.host.empty() ? std::string("localhost") : options.host) + ":4768";
  ProgressDisplay progress(stderr, IsTerminal(stderr), options.quiet, options.verbose);
  if (options.verbose) {
    progress.Message("hostsim: library " + library.File() + ", document " + request.documentGuid + ", " +
                     std::to_string(changes.modified.size()) + " objects changed and " +
                     std::to_string(changes.deleted.size()) + " nodes gone since the last run");
  }
  RunReport report;
  int result = RAZUZOZEDERAD_RESULT_FAILURE;
  {
    // The block ends the session before the new state is worked out, and before library, declared
    // earlier, goes out of scope.
    Session session(api, progress, options.verbose);
    if (!session.Start()) {
      std::fprintf(stderr, "hostsim: RaZuzozEderad_CreateSynchronizer gave no synchroniser%s\n",
                   seeLog.c_str());
      return 1;
    }
    result = session.Synchronize(scene, changes, request, report);
  }

  std::string stateNote = HostPath(stateFile);
  // The new state is built from the scene alone, so nodes that are gone drop out and their
  // deletion is not reported again. A failed save changes the note but not the result.
  if (result == RAZUZOZEDERAD_RESULT_SUCCESS) {
    HostState after;
    after.documentGuid = request.documentGuid;
    after.merge = request.merge;
    after.nodes = SceneNodes(scene);
    if (SaveState(stateFile, after, error)) {
      stateNote += " (saved)";
    } else {
      stateNote += " (not saved: " + error + ")";
      std::fprintf(stderr,
                   "hostsim: warning: the state file cannot be written: %s (--state); the next run reports "
                   "every object again\n",
                   error.c_str());
    }
  } else if (before.loaded && report.sendSceneCalled && !changes.modified.empty()) {
    // The scene may be stored although the end reply never came (docs/protocol.md): the objects
    // it brought are unconfirmed, reported again next time whatever they hold then, an undo
    // included. Their time 0 is one that no object has.
    HostState unsure = before;
    // Starting from before keeps the deleted nodes in the record, so their deletion is reported
    // again too. Example: an object remembered with time 5 is sent with time 9 and no end comes.
    // If it is then changed back to 5, a state left as it was would find nothing to report
    // although the receiver may hold the version of time 9; a stored 0 differs from both.
    const std::map<std::string, StateNode> now = SceneNodes(scene);
    for (const std::string& guid : changes.modified) {
      const auto found = now.find(guid);
      if (found == now.end())
        continue;
      unsure.nodes[guid] = found->second;
      unsure.nodes[guid].time = 0;
    }
    stateNote += SaveState(stateFile, unsure, error)
                     ? " (the objects sent are unconfirmed: they are reported again next time)"
                     : " (not saved: " + error + ")";
  } else {
    stateNote += before.loaded ? " (kept as it was: the changes are reported again next time)"
                               : " (not written: nothing was synchronised)";
  }
  for (const std::string& line : report.imageLines)
    std::fprintf(stderr, "hostsim: warning: %s\n", line.c_str());
  PrintSummary(scene, report, result, receiver, logNote, stateNote);

  // At most one of these messages is printed, and a connection error takes precedence over the
  // result. ResultText fills in when SenderErrorText gives no reason.
  if (!report.connectError.empty()) {
    const std::string reason = SenderErrorText(report.connectError, report.receiverCause);
    std::fprintf(
        stderr, "hostsim: cannot synchronise with the receiver at %s: %s (result %d; the library says: %s)\n",
        receiver.c_str(), reason.empty() ? ResultText(result).c_str() : reason.c_str(), result,
        report.connectError.c_str());
  } else if (result == RAZUZOZEDERAD_RESULT_CANCELLED) {
    std::fprintf(stderr, "hostsim: cancelled; nothing more was sent\n");
  } else if (result != RAZUZOZEDERAD_RESULT_SUCCESS) {
    std::fprintf(stderr, "hostsim: the synchronisation failed (result %d)%s\n", result, seeLog.c_str());
  } else if (CancelRequested()) {
    // Reached only with a successful result: the request came too late to change it, so the run
    // still counts as a success and its state has been handled as one.
    std::fprintf(stderr,
                 "hostsim: the cancel request came while the scene was being sent; the receiver may "
                 "hold part of it\n");
  }
  return result;
}

}  // namespace
}  // namespace hostsim

int main(int argc, char** argv) {
  return hostsim::Run(hostsim::Arguments(argc, argv));
}
