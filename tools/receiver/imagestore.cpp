#include "imagestore.h"

#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace receiver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtensions[] = {".png", ".jpg", ".img"};
constexpr std::size_t kPieceBytes = 1u << 20;

// The extension a stored image of these first bytes gets.
const char* ExtensionOf(const unsigned char* head, std::size_t size) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(head, kPng, 8) == 0)
    return ".png";
  if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return ".jpg";
  return ".img";
}

// An image on its way in. Not ".partial": the recovery that runs whenever a document is read
// from its folder would take it from under its exchange.
constexpr const char* kIncomingSuffix = ".incoming";

fs::path PendingOf(const fs::path& folder, const rzwire::ImageDigest& digest) {
  return folder / fs::u8path(rzwire::DigestHex(digest) + kIncomingSuffix);
}

// The digest a stored image's name gives; false for any other name.
bool DigestOfName(const std::string& name, rzwire::ImageDigest& digest) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos)
    return false;
  const std::string extension = name.substr(dot);
  bool known = false;
  for (const char* stored : kExtensions)
    known = known || extension == stored;
  return known && rzwire::DigestFromHex(name.substr(0, dot), digest);
}

}  // namespace

// The image under way: its file, and what came of it so far.
struct ImageIntake::Pending {
  rzwire::ImageBegin begin;
  fs::path file;
  OutputFile out;
  rzwire::ImageHasher hasher;
  std::uint64_t received = 0;
};

fs::path StoredImageOf(const fs::path& documentFolder, const rzwire::ImageDigest& digest) {
  const std::string hex = rzwire::DigestHex(digest);
  std::error_code error;
  for (const char* extension : kExtensions) {
    const fs::path file = documentFolder / kContentFolder / fs::u8path(hex + extension);
    if (fs::is_regular_file(fs::symlink_status(file, error)))
      return file;
  }
  return fs::path();
}

void RemoveUnusedImages(const StoredDocument& document, const fs::path& documentFolder) {
  std::set<rzwire::ImageDigest> used;
  for (const auto& entry : document.materials) {
    for (const rzwire::MaterialMap& map : entry.second.material.maps) {
      if (map.hasImage)
        used.insert(map.image);
    }
  }
  std::error_code error;
  std::vector<std::string> names;
  ListNoFollow(documentFolder / kContentFolder, names, error);
  for (const std::string& name : names) {
    rzwire::ImageDigest digest{};
    if (!DigestOfName(name, digest) || used.count(digest) == 0)
      RemoveQuietly(documentFolder / kContentFolder / fs::u8path(name));
  }
}

void RemoveIncomingImages(const fs::path& documentFolder) {
  std::error_code error;
  std::vector<std::string> names;
  ListNoFollow(documentFolder / kContentFolder, names, error);
  for (const std::string& name : names) {
    const fs::path file = documentFolder / kContentFolder / fs::u8path(name);
    if (file.extension() == kIncomingSuffix)
      RemoveQuietly(file);
  }
}

ImageIntake::ImageIntake(fs::path documentFolder, fs::path textureFolder, std::uint64_t maxBytes)
    : m_folder(documentFolder / kContentFolder),
      m_textureFolder(std::move(textureFolder)),
      m_maxBytes(maxBytes) {}

ImageIntake::~ImageIntake() {
  if (m_current) {
    m_current->out.Close();
    RemoveQuietly(m_current->file);
  }
  for (const fs::path& file : m_pending)
    RemoveQuietly(file);
}

std::vector<bool> ImageIntake::Answer(const std::vector<rzwire::ImageEntry>& images) {
  std::vector<bool> wanted;
  wanted.reserve(images.size());
  std::error_code error;
  MakeFoldersNoFollow(m_folder, error);
  for (const rzwire::ImageEntry& image : images) {
    const bool held = m_wanted.count(image.digest) != 0 ||
                      !StoredImageOf(m_folder.parent_path(), image.digest).empty() || Import(image);
    if (!held)
      m_wanted.emplace(image.digest, false);
    wanted.push_back(!held);
  }
  return wanted;
}

// Takes the image from the texture folder when the library copied these bytes there.
bool ImageIntake::Import(const rzwire::ImageEntry& image) {
  if (m_textureFolder.empty() || image.name.empty() || image.name == "." || image.name == ".." ||
      image.name.find_first_of("/\\") != std::string::npos) {
    return false;
  }
  const fs::path source = m_textureFolder / fs::u8path(image.name);
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(source, error)))
    return false;  // a link is never followed
  NoFollowFile file;
  if (!file.OpenForReading(source, error))
    return false;
  const std::uintmax_t size = fs::file_size(file.StreamPath(), error);
  if (error || size > m_maxBytes)
    return false;
  std::ifstream in(file.StreamPath(), std::ios::binary);
  if (!in)
    return false;
  const fs::path pending = PendingOf(m_folder, image.digest);
  OutputFile out;
  if (!out.Open(pending, size))
    return false;
  rzwire::ImageHasher hasher;
  std::vector<char> piece(kPieceBytes);
  std::uint64_t total = 0;
  while (in && total <= size) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    hasher.Add(piece.data(), got);
    out.Write(piece.data(), got);
    total += got;
  }
  const bool copied = out.Close() && !in.bad() && total == size && hasher.Finish() == image.digest;
  if (!copied) {
    RemoveQuietly(pending);
    return false;
  }
  m_pending.push_back(pending);
  ++m_imported;
  return true;
}

bool ImageIntake::Begin(const rzwire::ImageBegin& begin, std::string& problem) {
  auto wanted = m_wanted.find(begin.digest);
  if (wanted == m_wanted.end() || wanted->second) {
    problem = "image " + rzwire::DigestHex(begin.digest) +
              (wanted == m_wanted.end() ? " was not asked for" : " came twice");
    return false;
  }
  if (begin.size > m_maxBytes) {
    problem = "image of " + std::to_string(begin.size) + " bytes is over the limit of " +
              std::to_string(m_maxBytes);
    return false;
  }
  wanted->second = true;
  m_current.reset(new Pending());
  m_current->begin = begin;
  m_current->file = PendingOf(m_folder, begin.digest);
  if (!m_current->out.Open(m_current->file, begin.size)) {
    problem = "cannot write " + m_current->file.u8string();
    return false;
  }
  return true;
}

bool ImageIntake::Add(const std::uint8_t* bytes, std::size_t size, std::string& problem) {
  Pending& image = *m_current;
  if (size == 0 || size > image.begin.size - image.received) {
    problem = "image chunk past the image's size";
    return false;
  }
  image.received += size;
  image.hasher.Add(bytes, size);
  image.out.Write(bytes, size);
  return true;
}

bool ImageIntake::End(const rzwire::ImageEnd& end, std::uint32_t chunks, bool& kept, std::string& problem) {
  std::unique_ptr<Pending> image = std::move(m_current);
  const bool written = image->out.Close();
  kept = false;
  if (end.chunks != chunks) {
    RemoveQuietly(image->file);
    problem = "the image's chunks do not match its end";
    return false;
  }
  if (!end.whole) {  // the sender could not read it to its end: nothing of it is kept
    RemoveQuietly(image->file);
    return true;
  }
  if (image->received != image->begin.size || image->hasher.Finish() != image->begin.digest) {
    RemoveQuietly(image->file);
    problem = "the image's bytes do not match its digest";
    return false;
  }
  if (!written) {
    RemoveQuietly(image->file);
    problem = "cannot write " + image->file.u8string();
    return false;
  }
  m_pending.push_back(image->file);
  ++m_received;
  kept = true;
  return true;
}

bool ImageIntake::Keep(std::string& problem) {
  std::vector<fs::path> pending = std::move(m_pending);
  m_pending.clear();
  bool ok = true;
  for (const fs::path& file : pending) {
    if (!ok) {
      RemoveQuietly(file);
      continue;
    }
    unsigned char head[8] = {};
    std::ifstream in;
    OpenNoFollow(file, in);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    in.close();
    const std::string stem = file.stem().u8string();  // the digest
    const fs::path target = m_folder / fs::u8path(stem + ExtensionOf(head, got));
    std::error_code error;
    if (fs::is_regular_file(target, error)) {
      RemoveQuietly(file);
      continue;
    }
    RenameNoFollow(file, target, error);
    if (error) {
      RemoveQuietly(file);
      problem = "cannot keep the image " + target.u8string() + ": " + error.message();
      ok = false;
      continue;
    }
    m_kept.push_back(target);
  }
  return ok;
}

void ImageIntake::Unkeep() {
  for (const fs::path& file : m_kept)
    RemoveQuietly(file);
  m_kept.clear();
}

}  // namespace receiver
