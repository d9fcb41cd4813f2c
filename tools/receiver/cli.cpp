// The receiver's command line and its run until a signal ends it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "listentoken.h"
#include "processheap.h"
#include "receiver.h"
#include "startproblem.h"
#include "view/viewaddress.h"
#include "view/viewserver.h"

namespace receiver {

namespace {

// Exit codes of a receiver that cannot run, from sysexits.h as hostsim's.
constexpr int kExitUsage = 64;        // EX_USAGE: a bad command line
constexpr int kExitUnavailable = 69;  // EX_UNAVAILABLE: the address or the view's cannot be had
constexpr int kExitCannotWrite = 73;  // EX_CANTCREAT: the data folder cannot be made or written

// volatile sig_atomic_t is the type a signal handler may portably write; the loop at the end of
// ReceiverMain polls it.
volatile std::sig_atomic_t stopSignal = 0;

// Only sets the flag, because a handler can interrupt a thread in the middle of an allocation or
// while it holds a lock. The stopping itself is done on the main thread.
extern "C" void OnStopSignal(int) {
  stopSignal = 1;
}

const char kUsage[] =
    "usage: receiver [--listen ADDRESS] --data DIR [--port N] [--fault NAME] [--idle-timeout SECONDS]\n"
    "                [--max-scene-mb N] [--memory-mb N] [--min-scene-rate KIB] [--compression on|off]\n"
    "                [--max-image-mib MIB] [--view HOST:PORT] [--view-host NAME]... [--token FILE]\n"
    "  --listen ADDRESS       address to listen at (default 127.0.0.1, loopback)\n"
    "  --data DIR             folder for the stored documents and their textures\n"
    "  --port N               TCP port (default 4768)\n"
    "  --fault NAME           misbehave on purpose: refuse, stall, drop-mid-scene, garbage, busy, "
    "stall-scene\n"
    "  --idle-timeout SECONDS how long an exchange may stay silent, heartbeats included, before it is\n"
    "                         ended and nothing more of it is kept (default 10; senders send a\n"
    "                         heartbeat every 2 s while their host is at work)\n"
    "  --max-scene-mb N       refuse a scene of more than N MB (10^6 bytes), naming this limit\n"
    "                         (default: no limit but the disk's free space)\n"
    "  --memory-mb N          the memory the exchanges' decoded scenes and lists may take together,\n"
    "                         in MB (default: a quarter of the machine's); one that would pass it is\n"
    "                         refused, naming this budget\n"
    "  --compression on|off   whether senders that offer it may compress the scene and the large\n"
    "                         queries (default on; senders offer it only off loopback)\n"
    "  --min-scene-rate KIB   the least rate of a scene once it has begun, in KiB/s over any 10 s\n"
    "                         (default 64; 0: none); a slower scene is ended with an error\n"
    "  --max-image-mib MIB    the largest image an exchange may bring, in MiB (default 256); senders\n"
    "                         leave larger ones out\n"
    "  --offer-texture-folder DIR\n"
    "                         for tests: name DIR to senders as the texture folder, as a receiver on\n"
    "                         another machine names one the host cannot reach (never read here)\n"
    "  --view HOST:PORT       also serve the live view page at http://HOST:PORT/ (a bare PORT: on\n"
    "                         127.0.0.1); beyond loopback only a browser that opened the one-time\n"
    "                         login link printed at start may use it\n"
    "  --view-host NAME       a name besides HOST and the loopback names under which the view may\n"
    "                         be reached (again for more); requests naming another host get 421\n"
    "  --token FILE           the shared secret every begin must hold, the first line of FILE;\n"
    "                         required when ADDRESS is not a loopback one (senders read it from\n"
    "                         receiver.token in their add-in folder, or RZ_RECEIVER_TOKEN)\n"
    "  --version              print the version and stop\n"
    "  --help                 print this and stop\n"
    "Limits: one exchange per document at a time (another connection for it is answered busy), up\n"
    "to 64 documents at once (for one more, the exchange that has waited longest for a request\n"
    "gives way; when none waits, the new one is answered busy); a new connection must send its\n"
    "whole begin within 5 s of its accept or it is dropped; at most 512 connections may wait for\n"
    "their begin (for one more, the longest waiting of the address with most waiting is closed),\n"
    "and the listening queue holds 1024 more.\n"
    "Exit codes: 0 after SIGINT or SIGTERM, 64 for a bad command line, 69 when an address cannot be\n"
    "listened at (or not without a token, beyond loopback), 73 when the data folder cannot be made or\n"
    "written.\n";

// The options that take a value; any other is unknown.
const char* const kValueOptions[] = {
    "--listen",       "--data",           "--port",        "--fault",         "--idle-timeout",
    "--max-scene-mb", "--min-scene-rate", "--compression", "--max-image-mib", "--offer-texture-folder",
    "--view",         "--view-host",      "--memory-mb",   "--token"};

// Compares whole names, so "--port=80" does not match and is reported as unknown. --help and
// --version are not in the table: they take no value and are dealt with before this test.
bool IsValueOption(const std::string& option) {
  for (const char* known : kValueOptions) {
    if (option == known)
      return true;
  }
  return false;
}

// Looks through all the arguments before any is parsed, so that help is printed even when another
// argument is wrong.
bool AsksForHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h")
      return true;
  }
  return false;
}

// Accepts a decimal number only when it fills the whole text: an empty text leaves end at text,
// and "80x" stops at the x. On overflow strtol returns the largest or smallest long, which lies
// outside the ranges used here and is refused too. value is written even on failure, so callers
// use it only after true.
bool ParseNumber(const char* text, long minimum, long maximum, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= minimum && value <= maximum;
}

}  // namespace

// Reads the arguments as pairs of option and value and stops at the first bad one with its message
// in problem. Options read before that are already stored, so a caller must not use options after
// false. A repeated option replaces its earlier value, except --view-host, which adds to a list.
bool ParseArguments(int argc, const char* const* argv, ReceiverOptions& options, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      problem = kUsage;
      return false;
    }
    // Tested before the missing value, so that an unknown option at the end of the line is called
    // unknown rather than short of a value.
    if (!IsValueOption(option)) {
      problem = "unknown option " + option;
      return false;
    }
    if (i + 1 >= argc) {
      problem = option + " needs a value";
      return false;
    }
    // Steps over the value as well: with --port 80 --data d, i goes from 1 to 2 here and the loop
    // moves on to 3. The value is taken as it stands, even when it begins with dashes.
    const char* value = argv[++i];
    long number = 0;
    if (option == "--listen") {
      options.address = value;
    } else if (option == "--data") {
      options.dataFolder = value;
    } else if (option == "--port") {
      if (!ParseNumber(value, 1, 65535, number)) {
        problem = std::string("bad port ") + value;
        return false;
      }
      options.port = static_cast<std::uint16_t>(number);
    } else if (option == "--fault") {
      if (!ParseFault(value, options.fault)) {
        problem = std::string("unknown fault ") + value +
                  " (refuse, stall, drop-mid-scene, garbage, busy or stall-scene)";
        return false;
      }
    } else if (option == "--idle-timeout") {
      if (!ParseNumber(value, 1, 86400, number)) {
        problem = std::string("bad idle timeout ") + value;
        return false;
      }
      // The largest value, 86400 s, gives 86,400,000 ms, which still fits a 32-bit int.
      options.idleTimeoutMs = static_cast<int>(number * 1000);
    } else if (option == "--max-scene-mb") {
      if (!ParseNumber(value, 1, 1000000000, number)) {
        problem = std::string("bad scene limit ") + value;
        return false;
      }
      // Widened before the multiplication, since long may have 32 bits: the largest limit, 10^9
      // MB, comes to 10^15 bytes.
      options.maxSceneBytes = static_cast<std::uint64_t>(number) * 1000000;
    } else if (option == "--token") {
      // The file is read while parsing, so options hold the secret itself and not the file's name.
      // The reader is handed problem to explain a failure, so no message is made here.
      if (!ReadTokenFile(value, options.token, problem))
        return false;
    } else if (option == "--memory-mb") {
      if (!ParseNumber(value, 1, 1000000000, number)) {
        problem = std::string("bad memory budget ") + value;
        return false;
      }
      options.memoryBudget = static_cast<std::uint64_t>(number) * 1000000;
    } else if (option == "--compression") {
      const std::string choice = value;
      if (choice != "on" && choice != "off") {
        problem = "--compression takes on or off, not " + choice;
        return false;
      }
      options.compression = choice == "on";
    } else if (option == "--min-scene-rate") {
      // The one number that may be 0, which turns the limit off. The default of 64 KiB/s would be
      // 65,536 bytes per second.
      if (!ParseNumber(value, 0, 1048576, number)) {
        problem = std::string("bad least scene rate ") + value;
        return false;
      }
      options.sceneMinRate = static_cast<std::uint64_t>(number) * 1024;
    } else if (option == "--max-image-mib") {
      if (!ParseNumber(value, 1, 4096, number)) {
        problem = std::string("bad image limit ") + value;
        return false;
      }
      // MiB to bytes: 256 becomes 268,435,456. The largest, 4096, becomes 2^32, one more than 32
      // bits can hold, hence the cast before the shift.
      options.maxImageBytes = static_cast<std::uint64_t>(number) << 20;
    } else if (option == "--offer-texture-folder") {
      options.offeredTextureFolder = value;
    } else if (option == "--view-host") {
      options.viewHosts.push_back(value);
    } else if (option == "--view") {
      // Parsed only to refuse a bad address as a command line error. The parsed form is dropped
      // and the text is kept, which ReceiverMain passes to the view's Start.
      ViewAddress address;
      if (!ParseViewAddress(value, address, problem))
        return false;
      options.view = value;
    }
  }
  // Checked after the loop because the options may come in any order. An empty value for --data is
  // refused here as well.
  if (options.dataFolder.empty()) {
    problem = "--data is required: the folder for the stored documents";
    return false;
  }
  return true;
}

// Runs the receiver from start to stop: options, data folder, view, server, then a wait for a
// signal. Each step that fails prints its problem to stderr and returns its own exit code, so
// nothing listens before the command line and the folder have passed.
int ReceiverMain(int argc, const char* const* argv) {
  SetUpProcessHeap();
  // Has to come before ParseArguments, which treats a request for help as a failure: the usage
  // would go to stderr with exit code 64 instead of stdout with 0.
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Only as the sole argument; together with others, --version reaches ParseArguments and is an
  // unknown option there.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("receiver %s\n", RZ_VERSION);
    return 0;
  }
  ReceiverOptions options;
  std::string problem;
  if (!ParseArguments(argc, argv, options, problem)) {
    std::fprintf(stderr, "receiver: %s\n(receiver --help shows the options)\n", problem.c_str());
    return kExitUsage;
  }
  if (!CheckDataFolder(options.dataFolder, problem)) {
    std::fprintf(stderr, "receiver: %s\n", problem.c_str());
    return kExitCannotWrite;
  }
  // Declared before the server, so it is destroyed after it: the stored callback below holds a
  // reference to this object.
  ViewServer view;
  if (!options.view.empty()) {
    ViewOptions viewOptions;
    viewOptions.hosts = options.viewHosts;
    if (!view.Start(options.view, options.dataFolder, problem, viewOptions)) {
      std::fprintf(stderr, "receiver: %s\n", problem.c_str());
      return kExitUnavailable;
    }
    // Must be set before the Receiver is constructed from options. Without --view it is left as it
    // was, and commits are not passed to a view.
    options.stored = [&view](const StoredDocument& document, const std::string& folder) {
      view.Committed(document, folder);
    };
  }
  Receiver server(options);
  if (!server.Start(problem)) {
    std::fprintf(stderr, "receiver: %s\n", problem.c_str());
    return kExitUnavailable;
  }
  // Installed only once the server has started; a signal that comes earlier does not set
  // stopSignal and so does not reach the orderly stop below.
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  // The last three strings are empty unless compression is off or a fault was chosen, so a plain
  // run prints nothing after the folder.
  std::printf("receiver listening at %s port %u, data in %s%s%s%s\n", options.address.c_str(), server.Port(),
              options.dataFolder.c_str(), options.compression ? "" : ", no compression",
              options.fault != Fault::kNone ? ", fault " : "",
              options.fault != Fault::kNone ? FaultName(options.fault) : "");
  if (!IsLoopbackAddress(options.address))
    std::printf("receiver: listening beyond loopback at %s: every begin must hold the token (--token)\n",
                options.address.c_str());
  if (!options.view.empty())
    std::printf("receiver view at %s\n", view.Url().c_str());
  // The login link is the way into a view beyond loopback: for the user, on the standard output
  // only, never in a log line.
  if (!view.LoginUrl().empty())
    std::printf("receiver: the view listens beyond loopback: log in once, within %d minutes, at %s\n",
                static_cast<int>(
                    std::chrono::duration_cast<std::chrono::minutes>(ViewOptions().loginLifetime).count()),
                view.LoginUrl().c_str());
  // Standard output is usually fully buffered when it is a pipe or a file; without the flush, a
  // program waiting for these lines would not see them while the receiver runs.
  std::fflush(stdout);
  // Polling keeps the handler down to one assignment, at the cost of up to about 100 ms between
  // the signal and the stop.
  while (stopSignal == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The server goes first, since its commits call into the view.
  server.Stop();
  view.Stop();
  return 0;
}

}  // namespace receiver
