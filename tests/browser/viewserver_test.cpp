// The live view's HTTP side, served in the test process on a loopback address of this suite's
// own: what it serves (the page, a document's glTF and the files that glTF names), what it
// refuses (every other path, "..", folders, other methods, broken requests, other hosts) while
// it keeps serving, the event stream that tells a page of each commit, and that neither slow
// clients nor streams that are never read keep a page out.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nofollowpaths.h"
#include "receiver.h"
#include "support/files.h"
#include "support/sandboxfolder.h"
#include "view/gltfreferences.h"
#include "view/viewaddress.h"
#include "view/viewhost.h"
#include "view/viewserver.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAddress = "127.0.0.86";
constexpr const char* kKey = "00000000000000AA";
constexpr std::uint64_t kNewDocumentId = 0xAB;

using rztest::ReadFile;
using rztest::WriteFile;

// A document as the glTF export leaves it, with files beside it that no glTF names, and a file
// outside the data folder that a symbolic link inside points to.
//   data/00000000000000AA/scene.gltf          names mesh-1.bin, images/wood grain.png,
//                                             link.png and ../secret.txt
//   data/00000000000000AA/mesh-1.bin, images/wood grain.png, link.png -> secret.txt
//   data/00000000000000AA/document.rzs, unnamed.bin
//   secret.txt
class ViewServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path document = Data() / kKey;
    WriteFile(document / "scene.gltf", R"({"asset":{"version":"2.0"},"scene":0,
      "scenes":[{"nodes":[0]}],"nodes":[{"name":"C:\\models\\house.3dm"}],
      "buffers":[{"uri":"mesh-1.bin","byteLength":4},{"uri":"data:application/octet-stream;base64,AAAA"},
                 {"uri":"../secret.txt"}],
      "images":[{"uri":"images/wood%20grain.png"},{"uri":"link.png"},{"uri":"https://example.invalid/x.png"}]})");
    WriteFile(document / "mesh-1.bin", "MESH");
    WriteFile(document / "images" / "wood grain.png", "PNG!");
    WriteFile(document / "document.rzs", "STORE");
    WriteFile(document / "unnamed.bin", "UNNAMED");
    WriteFile(m_root / "secret.txt", "SECRET");
    fs::create_symlink(m_root / "secret.txt", document / "link.png");

    std::string problem;
    ASSERT_TRUE(m_view.Start(std::string(kAddress) + ":0", Data().u8string(), problem)) << problem;
    ASSERT_NE(m_view.Port(), 0);
  }
  void TearDown() override { m_view.Stop(); }

  // listen: where the view listens; the clients come to kAddress all the same.
  void Restart(const receiver::ViewOptions& options,
               const std::string& listen = std::string(kAddress) + ":0") {
    m_view.Stop();
    std::string problem;
    ASSERT_TRUE(m_view.Start(listen, Data().u8string(), problem, options)) << problem;
  }

  // A connection to the view, -1 when none could be made.
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_view.Port());
    ::inet_pton(AF_INET, kAddress, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::string Host() const { return std::string(kAddress) + ":" + std::to_string(m_view.Port()); }

  fs::path Data() const { return m_root / "data"; }

  httplib::Client Client() const {
    httplib::Client client(kAddress, m_view.Port());
    client.set_url_encode(false);  // the paths go out exactly as written
    client.set_read_timeout(5, 0);
    return client;
  }

  // The status line of a request sent as raw bytes.
  std::string RawStatus(const std::string& request) const {
    const int fd = Connect();
    std::string answer;
    if (fd >= 0 && ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buffer[256];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got > 0)
        answer.assign(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
  }

  rztest::SandboxFolder m_sandbox{std::string("rz_view_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path& m_root = m_sandbox.Path();
  receiver::ViewServer m_view;
};

struct PathCase {
  const char* what;
  std::string path;
  int status;
  std::string body;  // checked when not empty
};

TEST_F(ViewServerTest, ServesThePageAndTheFilesTheGltfNamesAndNothingElse) {
  const std::string document = std::string("/documents/") + kKey + "/";
  const PathCase cases[] = {
      {"the page", "/", 200, ""},
      {"its script", "/view.js", 200, ""},
      {"its style", "/view.css", 200, ""},
      {"the glTF", document + "scene.gltf", 200, ReadFile(Data() / kKey / "scene.gltf")},
      {"a buffer the glTF names", document + "mesh-1.bin", 200, "MESH"},
      {"an image the glTF names, percent-encoded", document + "images/wood%20grain.png", 200, "PNG!"},
      {"the page under another name", "/index.html", 404, ""},
      {"the store's own file", document + "document.rzs", 404, ""},
      {"a file no glTF names", document + "unnamed.bin", 404, ""},
      {"a named link that leads out of the folder", document + "link.png", 404, ""},
      {"the document's folder", document, 404, ""},
      {"the document's folder without a slash", "/documents/" + std::string(kKey), 404, ""},
      {"the documents' folder", "/documents/", 404, ""},
      {"a document the receiver does not hold", "/documents/0000000000000000/scene.gltf", 404, ""},
      {"a key in lower case", "/documents/00000000000000aa/scene.gltf", 404, ""},
      {"a file of the machine", "/etc/passwd", 404, ""},
      {"an empty part", document + "images//wood%20grain.png", 404, ""},
      {"a parent folder", document + "images/../scene.gltf", 400, ""},
      {"a parent folder, percent-encoded", document + "%2e%2e/%2e%2e/secret.txt", 400, ""},
      {"the parent the glTF names", document + "../secret.txt", 400, ""},
      {"a current folder", document + "./scene.gltf", 400, ""},
      {"a backslash", document + "images%5C..%5Cscene.gltf", 400, ""},
      {"a drive or stream colon", document + "scene.gltf:secret", 400, ""},
      {"a NUL", document + "scene.gltf%00.png", 400, ""},
  };
  httplib::Client client = Client();
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    const httplib::Result result = client.Get(c.path.c_str());
    ASSERT_TRUE(result) << c.path << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(result->body, c.body) << c.path;
    }
  }
}

// The receiver guards its data folder while it runs: a document's folder swapped for a link is
// not served from where the link leads.
TEST_F(ViewServerTest, ADocumentFolderThatIsALinkIsNotServed) {
  WriteFile(m_root / "elsewhere" / "scene.gltf", R"({"asset":{"version":"2.0"}})");
  fs::create_directory_symlink(m_root / "elsewhere", Data() / "00000000000000BB");
  std::error_code error;
  ASSERT_TRUE(receiver::GuardFolder(Data(), error)) << error.message();
  httplib::Client client = Client();
  const httplib::Result linked = client.Get("/documents/00000000000000BB/scene.gltf");
  const httplib::Result plain = client.Get((std::string("/documents/") + kKey + "/scene.gltf").c_str());
  receiver::UnguardFolder(Data());
  ASSERT_TRUE(linked && plain);
  EXPECT_EQ(linked->status, 404);
  EXPECT_EQ(plain->status, 200);
}

TEST_F(ViewServerTest, ThePageIsBuiltIn) {
  httplib::Client client = Client();
  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<script type=\"module\" src=\"view.js\"></script>"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const httplib::Result script = client.Get("/view.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The bundle holds the page's own code (main.js), not the note of a build without it.
  EXPECT_NE(script->body.find("rzView"), std::string::npos);
  EXPECT_EQ(script->body.find("install-view.sh"), std::string::npos)
      << "the receiver was built without the page's packages (scripts/install-view.sh)";
}

TEST_F(ViewServerTest, RefusesOtherMethodsAndBrokenRequestsAndKeepsServing) {
  httplib::Client client = Client();
  const httplib::Result post = client.Post("/", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  const httplib::Result remove = client.Delete((std::string("/documents/") + kKey + "/scene.gltf").c_str());
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->status, 405);

  EXPECT_EQ(RawStatus("GARBAGE\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(RawStatus("GET ../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(RawStatus("GET / HTTP/1.1\r\nHost: x\r\n" + std::string(20000, 'X') + "\r\n\r\n").substr(0, 10),
            "HTTP/1.1 4");

  const httplib::Result after = Client().Get("/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Reads the event stream on a thread of its own; it ends at the first text after RequestStop
// (or after the client's read timeout without any).
class EventReader {
 public:
  explicit EventReader(httplib::Client client)
      : m_client(std::move(client)), m_thread([this] {
          m_client.Get("/events", [this](const char* data, std::size_t length) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(data, length);
            return !m_stop.load();
          });
        }) {}
  ~EventReader() {
    RequestStop();
    m_thread.join();
  }
  void RequestStop() { m_stop.store(true); }
  // Waits until the stream holds text; false after a few seconds without it.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_text.find(text) != std::string::npos)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

 private:
  httplib::Client m_client;
  std::mutex m_mutex;
  std::string m_text;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST_F(ViewServerTest, TheEventStreamListsTheDocumentsAndTellsOfEveryCommit) {
  EventReader events(Client());
  // The document found in the data folder, named after its glTF's root node.
  ASSERT_TRUE(events.WaitFor("event: documents\ndata: {\"documents\":[{")) << events.Text();
  EXPECT_TRUE(events.WaitFor(R"("key":"00000000000000AA","name":"C:\\models\\house.3dm","revision":1)"))
      << events.Text();

  receiver::StoredDocument document;
  document.documentId = kNewDocumentId;
  document.fileName = "C:\\models\\\xC3\xA9t\xE9.3dm";  // "été" with a Latin-1 byte, as a host may send
  m_view.Committed(document, (Data() / "00000000000000AB").u8string());
  // The byte that is no UTF-8 arrives as U+FFFD.
  const std::string name = R"("name":"C:\\models\\ét)"
                           "\xEF\xBF\xBD"
                           R"(.3dm")";
  EXPECT_TRUE(events.WaitFor(R"("key":"00000000000000AB",)" + name + R"(,"revision":1)")) << events.Text();
  m_view.Committed(document, (Data() / "00000000000000AB").u8string());
  EXPECT_TRUE(events.WaitFor(R"("key":"00000000000000AB",)" + name + R"(,"revision":2)")) << events.Text();
  events.RequestStop();
  m_view.Committed(document, "");  // wakes the reader, which then stops
}

// Whether the view closed fd within waitMs, after whatever it sent.
bool ClosedByView(int fd, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0)
      continue;
    if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
      return true;
  }
  return false;
}

TEST_F(ViewServerTest, ANewEventStreamEndsTheOldestSoThatAPageAlwaysGetsIn) {
  receiver::ViewOptions options;
  options.maxEventStreams = 4;
  Restart(options);
  // Streams of a local process that never reads them.
  const std::string request = "GET /events HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
  std::vector<int> unread;
  for (int i = 0; i < 4; ++i) {
    unread.push_back(Connect());
    ASSERT_EQ(::send(unread.back(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EventReader page(Client());
  EXPECT_TRUE(page.WaitFor("event: documents")) << "the page's stream gets in";
  EXPECT_TRUE(ClosedByView(unread[0], 2000)) << "the oldest stream ended";
  EXPECT_FALSE(ClosedByView(unread[1], 300));
  const httplib::Result gltf = Client().Get((std::string("/documents/") + kKey + "/scene.gltf").c_str());
  ASSERT_TRUE(gltf);
  EXPECT_EQ(gltf->status, 200);
  for (int fd : unread)
    ::close(fd);
  page.RequestStop();
  receiver::StoredDocument document;
  document.documentId = kNewDocumentId;
  m_view.Committed(document, "");  // wakes the reader, which then stops
}

TEST_F(ViewServerTest, SlowClientsAreDroppedAndKeepNoRequestWaiting) {
  receiver::ViewOptions options;
  options.http.requestTimeoutMs = 1000;
  options.http.maxWaiting = 8;
  Restart(options);
  // Twice as many slow clients as may wait, each sending one byte of its head every 300 ms.
  const std::string request = "GET / HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i)
    slow.push_back(Connect());
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    for (std::size_t sent = 0; dripping.load() && sent < request.size(); ++sent) {
      for (int fd : slow)
        ::send(fd, request.data() + sent, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto start = std::chrono::steady_clock::now();
    const httplib::Result page = Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  // Every slow client is closed by its request limit, or gave way to a new connection, unanswered.
  for (int fd : slow) {
    EXPECT_TRUE(ClosedByView(fd, 2000));
    char byte = 0;
    EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "no answer";
  }
  dripping.store(false);
  drip.join();
  for (int fd : slow)
    ::close(fd);
}

TEST_F(ViewServerTest, AnswersOnlyRequestsForItsOwnHost) {
  receiver::ViewOptions options;
  options.hosts = {"Viewer.LAN"};
  Restart(options);
  const std::string port = std::to_string(m_view.Port());
  struct Case {
    std::string host;
    const char* status;
  };
  const Case cases[] = {
      {Host(), "200 OK"},
      {kAddress, "200 OK"},
      {"127.0.0.1:" + port, "200 OK"},
      {"localhost:" + port, "200 OK"},
      {"LOCALHOST.", "200 OK"},
      {"view.localhost:" + port, "200 OK"},
      {"[::1]:" + port, "200 OK"},
      {"viewer.lan:" + port, "200 OK"},
      {"rebind.example:" + port, "421 Misdirected Request"},
      {"127.0.0.86.rebind.example", "421 Misdirected Request"},
      {"localhost.rebind.example", "421 Misdirected Request"},
      {"192.168.1.20:" + port, "421 Misdirected Request"},
      {"", "421 Misdirected Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(RawStatus("GET /events HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n"),
              std::string("HTTP/1.1 ") + c.status);
    EXPECT_EQ(RawStatus("GET /documents/" + std::string(kKey) + "/scene.gltf HTTP/1.1\r\nHost: " + c.host +
                        "\r\n\r\n"),
              std::string("HTTP/1.1 ") + c.status);
  }
  EXPECT_EQ(RawStatus("GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request") << "no Host";
  EXPECT_EQ(RawStatus("GET / HTTP/1.1\r\nHost: " + Host() + "\r\nHost: rebind.example\r\n\r\n"),
            "HTTP/1.1 400 Bad Request")
      << "two";
}

// A view beyond loopback (here on every address, reached through loopback) serves only a browser
// that logged in with the one-time link: the link gives a session cookie once, and the cookie,
// not the link's code, then opens the page, its event stream and the documents' files.
TEST_F(ViewServerTest, BeyondLoopbackOnlyABrowserThatLoggedInIsServed) {
  Restart(receiver::ViewOptions(), "0.0.0.0:0");
  const std::string prefix = "http://0.0.0.0:" + std::to_string(m_view.Port()) + "/?login=";
  const std::string link = m_view.LoginUrl();
  ASSERT_EQ(link.compare(0, prefix.size(), prefix), 0) << link;
  const std::string code = link.substr(prefix.size());
  EXPECT_GE(code.size(), 32u) << "a code no one guesses";

  const std::string gltf = std::string("/documents/") + kKey + "/scene.gltf";
  httplib::Client stranger = Client();
  for (const std::string& path :
       {std::string("/"), std::string("/view.js"), std::string("/events"), gltf,
        std::string("/documents/") + kKey + "/mesh-1.bin", std::string("/?login="),
        "/?login=" + code.substr(1), "/?login=" + code + "0", "/view.js?login=" + code}) {
    SCOPED_TRACE(path);
    const httplib::Result result = stranger.Get(path.c_str());
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(result->body.find("MESH"), std::string::npos);
    EXPECT_FALSE(result->has_header("Set-Cookie"));
  }

  const httplib::Result head = stranger.Head(("/?login=" + code).c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 403) << "a HEAD leaves the code";
  const httplib::Result login = stranger.Get(("/?login=" + code).c_str());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->get_header_value("Location"), "/");
  const std::string cookie = login->get_header_value("Set-Cookie");
  const std::string name = "rz_view_" + std::to_string(m_view.Port()) + "=";
  ASSERT_EQ(cookie.compare(0, name.size(), name), 0) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  const std::string session = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(session.find(code), std::string::npos) << "the cookie is no copy of the code";

  const httplib::Result again = stranger.Get(("/?login=" + code).c_str());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403) << "the code is good once";
  EXPECT_FALSE(again->has_header("Set-Cookie"));

  httplib::Client browser = Client();
  browser.set_default_headers({{"Cookie", "theme=dark; " + session}});
  for (const std::string& path : {std::string("/"), std::string("/view.js"), gltf}) {
    SCOPED_TRACE(path);
    const httplib::Result result = browser.Get(path.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
  httplib::Client forger = Client();
  forger.set_default_headers({{"Cookie", session.substr(0, session.size() - 1)}});
  EXPECT_EQ(forger.Get("/")->status, 403);
  forger.set_default_headers({{"Cookie", name + code}});
  EXPECT_EQ(forger.Get("/")->status, 403) << "the code is no cookie";

  EventReader events(std::move(browser));
  EXPECT_TRUE(events.WaitFor(R"("key":"00000000000000AA")")) << events.Text();
  m_view.Stop();  // ends the stream
}

TEST_F(ViewServerTest, BeyondLoopbackTheLoginLinkExpires) {
  receiver::ViewOptions options;
  options.loginLifetime = std::chrono::milliseconds(0);
  Restart(options, "0.0.0.0:0");
  const std::string link = m_view.LoginUrl();
  httplib::Client client = Client();
  const httplib::Result result = client.Get(link.substr(link.find("/?login=")).c_str());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 403);
  EXPECT_FALSE(result->has_header("Set-Cookie"));
}

TEST_F(ViewServerTest, OnLoopbackNoLoginIsAsked) {
  EXPECT_EQ(m_view.LoginUrl(), "");
  EXPECT_EQ(Client().Get("/")->status, 200);
}

TEST(ViewHostTest, AViewOnEveryAddressTakesNumericAddressesButNoOtherName) {
  receiver::ViewAddress everywhere{"0.0.0.0", 8080};
  EXPECT_TRUE(receiver::IsViewHost("192.168.1.20:8080", everywhere, {}));
  EXPECT_TRUE(receiver::IsViewHost("[fe80::1]:8080", everywhere, {}));
  EXPECT_FALSE(receiver::IsViewHost("rebind.example:8080", everywhere, {}));
  EXPECT_TRUE(receiver::IsViewHost("workstation:8080", everywhere, {"workstation"}));
  receiver::ViewAddress named{"Workstation.lan", 8080};
  EXPECT_TRUE(receiver::IsViewHost("workstation.lan.:8080", named, {}));
  EXPECT_FALSE(receiver::IsViewHost("192.168.1.20:8080", named, {}));
}

TEST(ViewAddressTest, ReadsHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.85:8081", true, "127.0.0.85", 8081},
      {"localhost:0", true, "localhost", 0},
      {"[::1]:65535", true, "::1", 65535},
      {"8080", true, "127.0.0.1", 8080},  // loopback unless told otherwise
      {"", false, "", 0},
      {":8080", false, "", 0},
      {"host:", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:80x", false, "", 0},
      {"host:-1", false, "", 0},
      {"::1:80", false, "", 0},  // IPv6 needs its brackets
      {"[::1]80", false, "", 0},
      {"[::1", false, "", 0},
  };
  for (const Case& c : cases) {
    receiver::ViewAddress address;
    std::string problem;
    EXPECT_EQ(receiver::ParseViewAddress(c.text, address, problem), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.host, c.host) << c.text;
      EXPECT_EQ(address.port, c.port) << c.text;
    } else {
      EXPECT_FALSE(problem.empty()) << c.text;
    }
  }
  EXPECT_EQ(receiver::FormatViewAddress({"::1", 80}), "[::1]:80");
}

TEST(ViewAddressTest, TheCommandLineTakesTheViewAndRefusesABadOne) {
  receiver::ReceiverOptions options;
  std::string problem;
  const char* good[] = {"receiver", "--data", "d", "--view", "127.0.0.85:8081"};
  ASSERT_TRUE(receiver::ParseArguments(5, good, options, problem)) << problem;
  EXPECT_EQ(options.view, "127.0.0.85:8081");
  const char* bad[] = {"receiver", "--data", "d", "--view", "127.0.0.85:http"};
  EXPECT_FALSE(receiver::ParseArguments(5, bad, options, problem));
  EXPECT_NE(problem.find("bad view port"), std::string::npos) << problem;
}

TEST(ViewStartTest, AnAddressThatCannotBeHadIsSaidPlainly) {
  receiver::ViewServer first;
  std::string problem;
  ASSERT_TRUE(first.Start(std::string(kAddress) + ":0", fs::temp_directory_path().u8string(), problem))
      << problem;
  receiver::ViewServer second;
  EXPECT_FALSE(second.Start(std::string(kAddress) + ":" + std::to_string(first.Port()),
                            fs::temp_directory_path().u8string(), problem));
  EXPECT_NE(problem.find("cannot listen at"), std::string::npos) << problem;
  EXPECT_EQ(first.Url(), "http://" + std::string(kAddress) + ":" + std::to_string(first.Port()) + "/");
}

TEST(GltfReferencesTest, PercentDecodingRefusesBrokenEscapes) {
  std::string decoded;
  EXPECT_TRUE(receiver::PercentDecode("images/a%20b%C3%A9.png", decoded));
  EXPECT_EQ(decoded, "images/a b\xC3\xA9.png");
  EXPECT_FALSE(receiver::PercentDecode("a%2", decoded));
  EXPECT_FALSE(receiver::PercentDecode("a%zz", decoded));
  EXPECT_FALSE(receiver::PercentDecode("a%00b", decoded));
}

}  // namespace
