// The loopback addresses of the tests, tools and benchmarks: each program that listens at one, or
// connects from one, has its own here, named after it, so that programs running side by side on
// port 4768 never meet. 127.0.0.1, the receiver's default, stays free for the receiver as a
// developer runs it, and for programs that run alone (the benchmarks) or listen on a port of
// their own.
//
// One entry a line, as below: CMake reads this table for the script tests
// (cmake/RzLoopbackAddresses.cmake), and so does tools/hostsim/wine_test.sh. The test
// every_loopback_address_has_one_user (check_loopback_addresses.sh) fails when two entries share
// an address, when an entry has no user, and when a source names a loopback address other than
// 127.0.0.1 outside this table.
#ifndef RZ_TESTS_SUPPORT_LOOPBACKADDRESSES_H
#define RZ_TESTS_SUPPORT_LOOPBACKADDRESSES_H

namespace rztest::loopback {

// clang-format off
// tests/receiver: the suite's receiver (fixture.h, and the small-disk run of the suite)
constexpr const char* kReceiverSuite = "127.0.0.47";
// tests/receiver/held_connections_test.cpp: the connections from another address
constexpr const char* kReceiverHeldElsewhere = "127.0.0.48";
// tests/receiver/commit_test.cpp: the receiver that is killed, and the one that reads its folder
constexpr const char* kReceiverCommitChild = "127.0.0.49";
constexpr const char* kReceiverCommitReader = "127.0.0.50";
// tests/receiver/command_line_test.cpp: the receiver executable
constexpr const char* kReceiverCommandLine = "127.0.0.51";

// tests/hostsim/hostsim_test.cpp: one receiver for each case
constexpr const char* kHostsimObjFile = "127.0.0.52";
constexpr const char* kHostsimCtrlC = "127.0.0.53";
constexpr const char* kHostsimReceiverDown = "127.0.0.54";
constexpr const char* kHostsimReceiverBusy = "127.0.0.55";
constexpr const char* kHostsimReceiverRefusing = "127.0.0.56";
constexpr const char* kHostsimOwnFailures = "127.0.0.57";
constexpr const char* kHostsimSummary = "127.0.0.58";
constexpr const char* kHostsimDemo = "127.0.0.59";
constexpr const char* kHostsimUndo = "127.0.0.64";
constexpr const char* kHostsimUndoProxy = "127.0.0.65";
constexpr const char* kHostsimUpAxis = "127.0.0.91";
constexpr const char* kHostsimMaterialNames = "127.0.0.92";
constexpr const char* kHostsimConcavePolygons = "127.0.0.93";
constexpr const char* kHostsimMaterialTwice = "127.0.0.94";
constexpr const char* kHostsimEncodings = "127.0.0.95";
constexpr const char* kHostsimSeveralLibraries = "127.0.0.101";
constexpr const char* kHostsimContinuedLines = "127.0.0.102";
constexpr const char* kHostsimTransparency = "127.0.0.103";
constexpr const char* kHostsimVertexColours = "127.0.0.104";
constexpr const char* kHostsimMapTransform = "127.0.0.105";
constexpr const char* kHostsimDoubleSided = "127.0.0.106";
constexpr const char* kHostsimUnwritableTextureFolder = "127.0.0.120";
constexpr const char* kHostsimWritableTextureFolder = "127.0.0.121";
// tools/hostsim/wine_test.sh: hostsim.exe under Wine against a Linux receiver
constexpr const char* kHostsimUnderWine = "127.0.0.60";

// tests/exchange/exchange_e2e_test.cpp: the receiver, and an address where nothing listens
constexpr const char* kExchange = "127.0.0.61";
constexpr const char* kExchangeSilent = "127.0.0.62";
// tests/exchange/hostile_receiver_test.cpp: a good receiver and the hostile one
constexpr const char* kExchangeGoodReceiver = "127.0.0.161";
constexpr const char* kExchangeHostileReceiver = "127.0.0.162";

// tests/syncdata: the heartbeat's receiver, and the compression test's
constexpr const char* kSyncDataHeartbeat = "127.0.0.71";
constexpr const char* kSyncDataCompression = "127.0.0.72";

// fuzz/exports_fuzz.cpp: the receiver, and an address where nothing listens
constexpr const char* kExportsFuzzReceiver = "127.0.0.73";
constexpr const char* kExportsFuzzSilent = "127.0.0.74";

// tests/package/check_package.sh: the installed add-in folder's receiver
constexpr const char* kInstalledPackage = "127.0.0.75";

// tests/faultinjection/walk_test.cpp: the receiver of the walk
constexpr const char* kFaultInjectionWalk = "127.0.0.81";

// tests/browser/live_view_test.js: the receiver and its live view, in chromium
constexpr const char* kLiveViewPage = "127.0.0.85";
// tests/browser/viewserver_test.cpp: the view's HTTP side; the view addresses the parser reads
constexpr const char* kViewServer = "127.0.0.86";
constexpr const char* kViewAddressExample = "127.0.0.87";
// tests/browser/view_login_test.js: the receiver whose view serves every address, in chromium
constexpr const char* kViewLogin = "127.0.0.88";
// tests/browser/large_view_test.js: a document of many objects in the live view, in chromium
constexpr const char* kLargeView = "127.0.0.89";

// bench/link_bench.cpp: the receiver behind the relay (the relay has 127.0.0.1)
constexpr const char* kLinkBenchBehindRelay = "127.0.0.2";
// bench/group_reply_bench.cpp: the receiver
constexpr const char* kGroupReplyBench = "127.0.0.163";
// clang-format on

}  // namespace rztest::loopback

#endif  // RZ_TESTS_SUPPORT_LOOPBACKADDRESSES_H
