// Compression of frame payloads for links slower than this machine's loopback
// (docs/protocol.md, "Compression"): each compressed payload is one zstd frame that names the
// size it decompresses to, so a reader checks that size against its type's limit before it
// allocates anything for it.
//
// A build without libzstd (RZ_HAVE_ZSTD not defined: the Windows cross-build) has no
// compression: it offers and accepts none, and refuses compressed frames.
#ifndef RZWIRE_COMPRESSION_H
#define RZWIRE_COMPRESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rzwire {

// Bits of the begin's offer and of the begin reply's answer.
constexpr std::uint32_t kCompressionZstd = 1u;
// The compressions this build can do.
std::uint32_t CompressionsBuiltIn();

// Measured on scene chunks (bench/README.md, "Slow links"): level 1 takes the scene to a third
// of its bytes at several hundred MB/s; the higher levels gain a few per cent for several
// times the time.
constexpr int kCompressionLevel = 1;
// Payloads smaller than this go out as they are: a few ids or a short record save nothing
// worth a frame's compression.
constexpr std::size_t kCompressFromBytes = 4096;

// One compression context, reused for every payload of an exchange; one thread at a time.
class FrameCompressor {
 public:
  explicit FrameCompressor(int level = kCompressionLevel);
  ~FrameCompressor();
  FrameCompressor(const FrameCompressor&) = delete;
  FrameCompressor& operator=(const FrameCompressor&) = delete;

  // Compresses data into out, behind `headroom` bytes left for the frame's header. False when
  // the compressed form would not be smaller (or no compression is built in): the payload then
  // goes out as it is.
  bool Compress(const std::uint8_t* data, std::size_t size, std::size_t headroom,
                std::vector<std::uint8_t>& out);

 private:
  void* m_context = nullptr;
  int m_level;
};

// One decompression context, reused for every payload of an exchange; one thread at a time.
class FrameDecompressor {
 public:
  FrameDecompressor();
  ~FrameDecompressor();
  FrameDecompressor(const FrameDecompressor&) = delete;
  FrameDecompressor& operator=(const FrameDecompressor&) = delete;

  // The buffer a compressed payload is read into before it is decompressed.
  std::vector<std::uint8_t>& Incoming() { return m_incoming; }
  // Decompresses data, one zstd frame, into out. False with problem when it is no such frame,
  // names no size or one over limit, or holds another number of bytes than it names; out is
  // allocated only once the size it names is known to be within limit.
  bool Decompress(const std::uint8_t* data, std::size_t size, std::uint32_t limit,
                  std::vector<std::uint8_t>& out, std::string& problem);

 private:
  void* m_context = nullptr;
  std::vector<std::uint8_t> m_incoming;
};

}  // namespace rzwire

#endif  // RZWIRE_COMPRESSION_H
