// A document's folder changed while the receiver was stopped: links where folders or files
// belong, folders where files belong, a pipe as the document file, buffers that no longer hold
// their bytes, and document files in another document's folder. Each is found when the receiver
// starts or at the document's next exchange, named in one line, and the document starts afresh
// as new; the receiver follows no link and touches nothing outside its data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "documentfolder.h"
#include "fixture.h"
#include "gltfexport.h"
#include "meshfiles.h"
#include "store.h"
#include "support/files.h"

namespace receivertest {
namespace {

namespace fs = std::filesystem;
using quenlix::SYNCMODE_NEW_DOCUMENT;
using quenlix::SYNCMODE_UPDATE;

constexpr std::uint64_t kOtherId = 0x0FEDCBA987654321ull;

// What one case does to the stored folders; the file the line must name.
struct Damage {
  const char* name;
  const char* file;
  // Found at the start only: a buffer's bytes are read once per start, for the folders there.
  bool atStartOnly;
  std::function<void(const fs::path& folder, const fs::path& other, const fs::path& outside)> apply;
};

void Touch(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The one buffer file of the folder.
fs::path BufferOf(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder / receiver::kBuffersFolder))
    return entry.path();
  return fs::path();
}

// Replaces the subfolder with a link to outside, which holds the subfolder's files.
void LinkSubfolder(const fs::path& folder, const char* name, const fs::path& outside) {
  fs::copy(folder / name, outside, fs::copy_options::overwrite_existing);
  fs::remove_all(folder / name);
  fs::create_directory_symlink(outside, folder / name);
}

const Damage kDamages[] = {
    {"meshes as a link", "meshes", false,
     [](const fs::path& folder, const fs::path&, const fs::path& outside) {
       LinkSubfolder(folder, receiver::kMeshesFolder, outside);
     }},
    {"buffers as a link", "buffers", false,
     [](const fs::path& folder, const fs::path&, const fs::path& outside) {
       LinkSubfolder(folder, receiver::kBuffersFolder, outside);
     }},
    {"a buffer as a link", "buffers/", false,
     [](const fs::path& folder, const fs::path&, const fs::path& outside) {
       const fs::path buffer = BufferOf(folder);
       fs::copy_file(buffer, outside / "kept.bin");
       fs::remove(buffer);
       fs::create_symlink(outside / "kept.bin", buffer);
     }},
    {"the folder as a link", "the document's folder", false,
     [](const fs::path& folder, const fs::path&, const fs::path& outside) {
       fs::remove_all(folder);
       fs::create_directory_symlink(outside, folder);
     }},
    {"document.rzs as a folder", "document.rzs", false,
     [](const fs::path& folder, const fs::path&, const fs::path&) {
       fs::remove(folder / receiver::kDocumentFileName);
       fs::create_directory(folder / receiver::kDocumentFileName);
     }},
    {"scene.gltf as a folder", "scene.gltf", false,
     [](const fs::path& folder, const fs::path&, const fs::path&) {
       fs::remove(folder / receiver::kGltfFileName);
       fs::create_directory(folder / receiver::kGltfFileName);
     }},
    {"document.rzs as a pipe", "document.rzs", false,
     [](const fs::path& folder, const fs::path&, const fs::path&) {
       fs::remove(folder / receiver::kDocumentFileName);
       ASSERT_EQ(0, ::mkfifo((folder / receiver::kDocumentFileName).c_str(), 0600));
     }},
    {"document.rzs as a link to a device", "document.rzs", false,
     [](const fs::path& folder, const fs::path&, const fs::path&) {
       // Only read, never written: reading it without end is the fault.
       fs::remove(folder / receiver::kDocumentFileName);
       fs::create_symlink("/dev/zero", folder / receiver::kDocumentFileName);
     }},
    {"a buffer truncated", "buffers/", true,
     [](const fs::path& folder, const fs::path&, const fs::path&) {
       const fs::path buffer = BufferOf(folder);
       fs::resize_file(buffer, fs::file_size(buffer) / 2);
     }},
    {"a buffer bit-flipped", "buffers/", true,
     [](const fs::path& folder, const fs::path&, const fs::path&) {
       std::fstream file(BufferOf(folder), std::ios::binary | std::ios::in | std::ios::out);
       char byte = 0;
       file.seekg(5);
       file.get(byte);
       file.seekp(5);
       file.put(static_cast<char>(byte ^ 0x10));
     }},
    {"a buffer zeroed", "buffers/", true,
     [](const fs::path& folder, const fs::path&, const fs::path&) {
       const fs::path buffer = BufferOf(folder);
       const std::uintmax_t size = fs::file_size(buffer);
       std::ofstream(buffer, std::ios::binary) << std::string(static_cast<std::size_t>(size), '\0');
     }},
    {"the document file of another document", "document.rzs", false,
     [](const fs::path& folder, const fs::path& other, const fs::path&) {
       fs::copy_file(other / receiver::kDocumentFileName, folder / receiver::kDocumentFileName,
                     fs::copy_options::overwrite_existing);
     }},
    {"the folder a link to another document's", "the document's folder", false,
     [](const fs::path& folder, const fs::path& other, const fs::path&) {
       fs::remove_all(folder);
       fs::create_directory_symlink(other, folder);
     }},
};

class DamagedFolderTest : public ReceiverTest,
                          public ::testing::WithParamInterface<std::tuple<Damage, bool>> {
 protected:
  int SendTiny(std::uint64_t documentId, int synchroMode) {
    auto sender = NewSender();
    quenlix::CSyncData document = DocumentRecord(synchroMode, quenlix::COLLAPSE_BY_KEY, documentId);
    EXPECT_TRUE(sender->BeginExchange(&document, true));
    const int mode = sender->GetExchangeSyncMode();
    TinyScene scene;
    EXPECT_TRUE(sender->SendScene(scene.get()));
    EXPECT_TRUE(sender->EndExchange());
    EXPECT_TRUE(m_receiver->WaitIdle(5000));
    return mode;
  }
};

TEST_P(DamagedFolderTest, IsNamedAndTheDocumentStartsAfresh) {
  const Damage& damage = std::get<0>(GetParam());
  const bool atStart = std::get<1>(GetParam());
  const fs::path outside = m_sandbox.Path() / "outside";  // stands in for a folder of the system
  fs::create_directories(outside);
  Touch(outside / "precious.txt", "not the receiver's");
  StartReceiver();
  SendTiny(kDocumentId, SYNCMODE_NEW_DOCUMENT);
  SendTiny(kOtherId, SYNCMODE_NEW_DOCUMENT);
  const fs::path folder = fs::u8path(m_receiver->DocumentFolder(kDocumentId));
  const fs::path other = fs::u8path(m_receiver->DocumentFolder(kOtherId));
  ASSERT_TRUE(fs::exists(folder / receiver::kGltfFileName));
  if (atStart) {
    StopReceiver();
    damage.apply(folder, other, outside);
    StartReceiver();
  } else {
    // Stopped and started with nothing to put right, the folder is checked at its first use.
    StopReceiver();
    StartReceiver();
    damage.apply(folder, other, outside);
  }
  const std::vector<std::string> outsideBefore = [&] {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(outside))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();

  EXPECT_EQ(SYNCMODE_NEW_DOCUMENT, SendTiny(kDocumentId, SYNCMODE_UPDATE)) << damage.name;
  SendTiny(kDocumentId, SYNCMODE_UPDATE);
  EXPECT_EQ(SYNCMODE_UPDATE, SendTiny(kOtherId, SYNCMODE_UPDATE)) << "the other document is untouched";

  int named = 0;
  for (const std::string& line : AllLines()) {
    if (line.find(receiver::DocumentKey(kDocumentId) + " starts afresh: " + damage.file) != std::string::npos)
      ++named;
  }
  EXPECT_EQ(1, named) << damage.name;
  EXPECT_EQ(fs::file_type::directory, fs::symlink_status(folder).type());
  EXPECT_EQ(fs::file_type::directory, fs::symlink_status(other).type());
  std::vector<std::string> outsideAfter;
  for (const fs::directory_entry& entry : fs::directory_iterator(outside))
    outsideAfter.push_back(entry.path().filename().string());
  std::sort(outsideAfter.begin(), outsideAfter.end());
  EXPECT_EQ(outsideBefore, outsideAfter) << "nothing outside the data folder is touched";
  std::ifstream precious(outside / "precious.txt");
  std::string text;
  std::getline(precious, text);
  EXPECT_EQ("not the receiver's", text);

  const receiver::StoredDocument stored = Stored(kDocumentId);
  EXPECT_EQ(kDocumentId, stored.documentId);
  EXPECT_EQ(2u, stored.exchanges);
  EXPECT_EQ(kOtherId, Stored(kOtherId).documentId);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Damage, bool>>& info) {
  std::string name = std::get<0>(info.param).name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  }
  return name + (std::get<1>(info.param) ? "_AtStart" : "_AtFirstUse");
}

std::vector<std::tuple<Damage, bool>> AllCases() {
  std::vector<std::tuple<Damage, bool>> cases;
  for (const Damage& damage : kDamages) {
    cases.emplace_back(damage, true);
    if (!damage.atStartOnly)
      cases.emplace_back(damage, false);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFolderTest, ::testing::ValuesIn(AllCases()), CaseName);

// A link put in place of a folder or file of a document while the receiver runs, after the
// folder was checked and while the document is held in memory: the next commit neither writes
// nor deletes through it, the link is found as damage, and the document starts afresh.
struct LiveDamage {
  const char* name;
  const char* file;  // what the line names
  std::function<void(const fs::path& folder, const fs::path& outside)> apply;
};

const LiveDamage kLiveDamages[] = {
    {"meshes as a link", "meshes",
     [](const fs::path& folder, const fs::path& outside) {
       LinkSubfolder(folder, receiver::kMeshesFolder, outside);
     }},
    {"buffers as a link", "buffers",
     [](const fs::path& folder, const fs::path& outside) {
       LinkSubfolder(folder, receiver::kBuffersFolder, outside);
     }},
    {"the folder as a link", "the document's folder",
     [](const fs::path& folder, const fs::path& outside) {
       fs::copy(folder, outside, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
       fs::remove_all(folder);
       fs::create_directory_symlink(outside, folder);
     }},
    {"document.rzs as a link", "document.rzs",
     [](const fs::path& folder, const fs::path& outside) {
       const fs::path file = folder / receiver::kDocumentFileName;
       fs::copy_file(file, outside / "kept.rzs");
       fs::remove(file);
       fs::create_symlink(outside / "kept.rzs", file);
     }},
};

class LiveDamageTest : public ReceiverTest, public ::testing::WithParamInterface<LiveDamage> {
 protected:
  // One exchange of the tiny scene; whether it ended well.
  bool Exchange(int synchroMode) {
    auto sender = NewSender();
    quenlix::CSyncData document = DocumentRecord(synchroMode, quenlix::COLLAPSE_BY_KEY, kDocumentId);
    bool ended = false;
    if (sender->BeginExchange(&document, true)) {
      TinyScene scene;
      ended = sender->SendScene(scene.get()) && sender->EndExchange();
    }
    EXPECT_TRUE(m_receiver->WaitIdle(5000));
    return ended;
  }
  // Each file below folder with its bytes.
  static std::vector<std::pair<std::string, std::string>> Contents(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file())
        files.emplace_back(fs::relative(entry.path(), folder).string(), rztest::ReadFile(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_P(LiveDamageTest, IsNotFollowedByTheNextCommit) {
  const LiveDamage& damage = GetParam();
  const fs::path outside = m_sandbox.Path() / "outside";  // stands in for a folder of the system
  fs::create_directories(outside);
  Touch(outside / "precious.txt", "not the receiver's");
  ASSERT_TRUE(Exchange(SYNCMODE_NEW_DOCUMENT));
  const fs::path folder = fs::u8path(m_receiver->DocumentFolder(kDocumentId));
  ASSERT_TRUE(fs::exists(folder / receiver::kGltfFileName));
  damage.apply(folder, outside);
  const auto before = Contents(outside);

  // Everything sent again: a commit that writes a new mesh file, the document file and the
  // glTF's buffers, and deletes what the state before used.
  Exchange(SYNCMODE_NEW_DOCUMENT);
  EXPECT_EQ(before, Contents(outside)) << "nothing is written or deleted through the link";
  EXPECT_TRUE(Exchange(SYNCMODE_UPDATE));
  EXPECT_EQ(before, Contents(outside));

  int named = 0;
  for (const std::string& line : AllLines()) {
    if (line.find(receiver::DocumentKey(kDocumentId) + " starts afresh: " + damage.file) != std::string::npos)
      ++named;
  }
  EXPECT_EQ(1, named) << damage.name;
  EXPECT_EQ(fs::file_type::directory, fs::symlink_status(folder).type());
  EXPECT_EQ(kDocumentId, Stored(kDocumentId).documentId);
}

// A name where the receiver writes its next files, made to share a file elsewhere (a hard link,
// which no link check sees): the receiver writes no file that has another name, so the file
// elsewhere keeps its bytes; the next exchange clears the name away and stores.
TEST_F(LiveDamageTest, AFileWithAnotherNameIsNotWrittenThrough) {
  const fs::path outside = m_sandbox.Path() / "outside";
  fs::create_directories(outside);
  Touch(outside / "precious.txt", "not the receiver's");
  ASSERT_TRUE(Exchange(SYNCMODE_NEW_DOCUMENT));
  const fs::path folder = fs::u8path(m_receiver->DocumentFolder(kDocumentId));
  const fs::path meshes = folder / receiver::kMeshesFolder;
  for (const fs::path& name : {folder / "document.rzs.partial", folder / "scene.gltf.partial",
                               meshes / "00000002.rzm.partial", meshes / "00000002.rzm.scene.partial"}) {
    fs::create_hard_link(outside / "precious.txt", name);
  }

  Exchange(SYNCMODE_NEW_DOCUMENT);
  EXPECT_EQ(rztest::ReadFile(outside / "precious.txt"), "not the receiver's");
  EXPECT_TRUE(Exchange(SYNCMODE_NEW_DOCUMENT));
  EXPECT_EQ(rztest::ReadFile(outside / "precious.txt"), "not the receiver's");
  EXPECT_EQ(kDocumentId, Stored(kDocumentId).documentId);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveDamageTest, ::testing::ValuesIn(kLiveDamages),
                         [](const ::testing::TestParamInfo<LiveDamage>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace receivertest
