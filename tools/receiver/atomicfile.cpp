/*
 * Builds a file under a partial name and renames it over the target only after every byte is
 * written and the stream has closed without error. WriteFileWhole runs that whole path, while
 * OutputFile and ReplaceFile are its two halves for callers that write piece by piece. OutputFile
 * gathers small writes in m_buffer, hashes bytes on their way to the stream and keeps the first
 * failure in m_failed, so a caller needs to check only Open and Close.
 */
#include "atomicfile.h"

#include <algorithm>
#include <cstring>

#include "filespace.h"

namespace receiver {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
}

fs::path PartialOf(const fs::path& target) {
  return fs::u8path(target.u8string() + kPartialSuffix);
}

bool ReplaceFile(const fs::path& partial, const fs::path& target, std::error_code& error) {
#if defined(_WIN32)
  // rename does not replace a file there.
  std::error_code ignored;
  fs::remove(target, ignored);
#endif
  RenameNoFollow(partial, target, error);
  if (error)
    RemoveQuietly(partial);
  return !error;
}

void RemoveQuietly(const fs::path& file) {
  std::error_code ignored;
  RemoveNoFollow(file, ignored);
}

bool WriteFileWhole(const fs::path& target, const void* bytes, std::size_t size, std::string& problem) {
  const fs::path partial = PartialOf(target);
  OutputFile out;
  if (!out.Open(partial, size)) {
    problem = "cannot write " + partial.u8string();
    return false;
  }
  out.Write(bytes, size);
  if (!out.Close()) {
    RemoveQuietly(partial);
    problem = "cannot write " + partial.u8string();
    return false;
  }
  std::error_code error;
  if (!ReplaceFile(partial, target, error)) {
    problem = "cannot replace " + target.u8string() + ": " + error.message();
    return false;
  }
  return true;
}

OutputFile::OutputFile(bool hashed) : m_hash(hashed ? new ContentHash() : nullptr) {}

bool OutputFile::Open(const fs::path& path, std::uint64_t expectedBytes) {
  std::error_code error;
  m_failed = !m_file.OpenForWriting(path, error);
  if (!m_failed) {
    // Emptied() picks the mode: in | out opens the existing file without truncating it, trunc
    // discards what it held.
    m_out.open(m_file.StreamPath(),
               std::ios::binary | (m_file.Emptied() ? std::ios::in | std::ios::out : std::ios::trunc));
    m_failed = !m_out;
  }
  if (m_failed)
    return false;
  m_path = m_file.StreamPath();
  // Stays 0 when no room was reserved, which makes Close skip its trim.
  m_reserved = ReserveFileSpace(path, expectedBytes) ? expectedBytes : 0;
  m_buffer.reserve(expectedBytes != 0
                       ? static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, expectedBytes))
                       : kBufferBytes);
  return true;
}

void OutputFile::Write(const void* bytes, std::size_t size) {
  if (m_failed || size == 0)
    return;
  m_size += size;
  // With 1,000,000 bytes held, a piece of 100,000 would pass 1,048,576, so the buffer is flushed
  // and the piece then copied into it. A piece of 2 MiB goes straight to the stream after the
  // flush, which keeps the order.
  if (m_buffer.size() + size > kBufferBytes) {
    Flush();
    if (size >= kBufferBytes) {
      if (m_hash)
        m_hash->Add(bytes, size);
      m_out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
      m_failed = m_failed || !m_out;
      return;
    }
  }
  const char* begin = static_cast<const char*>(bytes);
  m_buffer.insert(m_buffer.end(), begin, begin + size);
}

void OutputFile::WriteThrough(const void* bytes, std::size_t size) {
  if (m_failed || size == 0)
    return;
  // What is buffered goes first, or file and hash would both get the pieces out of order.
  Flush();
  m_size += size;
  if (m_hash)
    m_hash->Add(bytes, size);
  m_out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  m_failed = m_failed || !m_out;
}

void OutputFile::Align4() {
  static const char kZeros[4] = {0, 0, 0, 0};
  // At size 10 this adds 2 bytes; at 12 the outer % 4 turns 4 into 0 and Write returns at once.
  Write(kZeros, (4 - m_size % 4) % 4);
}

void OutputFile::Flush() {
  // Hashed here, in large pieces, rather than per small write.
  if (m_hash && !m_buffer.empty())
    m_hash->Add(m_buffer.data(), m_buffer.size());
  if (!m_buffer.empty() && !m_failed) {
    m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    m_failed = !m_out;
  }
  m_buffer.clear();
}

bool OutputFile::Close() {
  Flush();
  if (m_out.is_open())
    m_out.close();
  // Room for 1000 bytes with 600 written leaves a tail, cut here to 600. The stream is closed
  // first so that its own buffer is in the file before the resize.
  if (!m_failed && !m_out.fail() && m_reserved > m_size) {
    std::error_code error;
    fs::resize_file(m_path, m_size, error);
    m_failed = static_cast<bool>(error);
  }
  m_file.Close();
  return !m_failed && !m_out.fail();
}

}  // namespace receiver
