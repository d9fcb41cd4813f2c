// A host as the plug-in is, seeing only the public header: it describes a small document from ConnectedCB,
// answers geometry requests with an object builder, and records every callback. Callbacks are plain
// functions, so the host is one object per test program.
#ifndef RAZUZOZEDERAD_TESTS_EXCHANGE_HOST_H
#define RAZUZOZEDERAD_TESTS_EXCHANGE_HOST_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "support/guidtext.h"

namespace exchangetest {

using rztest::kNullGuid;
constexpr const char* kDocument = "DD000000-0000-0000-0000-0000000000D1";
constexpr const char* kLayer = "1A000000-0000-0000-0000-000000000001";
constexpr const char* kBox = "b0000000-0000-0000-0000-00000000000b";  // lower case on purpose
constexpr const char* kPlate = "C0000000-0000-0000-0000-00000000000C";
constexpr const char* kCopy = "C1000000-0000-0000-0000-0000000000C1";  // an instance of the box
constexpr const char* kMaterial = "3A000000-0000-0000-0000-0000000000A3";
constexpr const char* kView = "0F000000-0000-0000-0000-0000000000F0";

using rztest::ObjectIdOf;
std::string Upper(const char* guid);

struct HostDocument {
  std::map<std::string, std::uint64_t> objectTimes;  // object GUID -> modified time
  std::uint64_t viewTime = 1;
  bool withCopy = true;
  std::u16string layerName = u"Layer 01";
  std::u16string boxName = u"Box";
  std::u16string plateName = u"Plate";
  std::uint32_t plateCells = 0;  // when not 0, the plate is a grid of plateCells x plateCells squares
};

class Host {
 public:
  static Host& Get();
  void Reset();
  void Install(void* sync);

  HostDocument document;
  int connectedAnswer = 0;
  int geometryAnswer = 0;
  int cancelAtGeometry = -1;  // ProgressCB answers 1 before this geometry request
  std::string badFaceFor;     // the object whose mesh names a vertex it does not have
  std::atomic<bool> cancelAlways{false};
  std::string cancelInStep;  // ProgressCB answers 1 while this step (its name) is the last announced
  void* sync = nullptr;

  std::mutex mutex;
  std::vector<std::string> steps;  // "name positions"
  std::vector<std::string> geometryRequests;
  std::vector<int> progressPositions;  // all ProgressCB positions, in order
  std::vector<std::string> messages;   // from the message callback (UTF-8)
  int connectedMode = -1;
  int selectMode = -1;

  static void Message(const RaZuzozEderad_U16* text);
  static int Connected(int mode);
  static int CreateGeometry(const char* guid);
  static int Select(int mode);
  static void ProgressStep(const char* name, int, int positions, int);
  static int Progress(int, int position);

 private:
  void Describe();
  static void BuildBox(void* builder, float size);
  static void BuildGrid(void* builder, std::uint32_t cells);
};

}  // namespace exchangetest

#endif  // RAZUZOZEDERAD_TESTS_EXCHANGE_HOST_H
