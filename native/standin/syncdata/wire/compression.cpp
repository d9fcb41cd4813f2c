#include "wire/compression.h"

#if defined(RZ_HAVE_ZSTD)
#include <zstd.h>
#endif

namespace rzwire {

#if defined(RZ_HAVE_ZSTD)

namespace {

// A decompressing reader holds at most this much history for a frame that streams; the frames
// here are decompressed whole into their payload, which is the only window they need.
constexpr int kWindowLogMax = 24;

ZSTD_CCtx* Compression(void* context) {
  return static_cast<ZSTD_CCtx*>(context);
}

ZSTD_DCtx* Decompression(void* context) {
  return static_cast<ZSTD_DCtx*>(context);
}

}  // namespace

std::uint32_t CompressionsBuiltIn() {
  return kCompressionZstd;
}

FrameCompressor::FrameCompressor(int level) : m_context(ZSTD_createCCtx()), m_level(level) {}

FrameCompressor::~FrameCompressor() {
  ZSTD_freeCCtx(Compression(m_context));
}

bool FrameCompressor::Compress(const std::uint8_t* data, std::size_t size, std::size_t headroom,
                               std::vector<std::uint8_t>& out) {
  ZSTD_CCtx* context = Compression(m_context);
  if (context == nullptr)
    return false;
  // Room for a compressed form that is smaller than the payload; one that is not is of no use.
  if (out.size() < headroom + size)
    out.resize(headroom + size);
  ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, m_level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);  // the scene's end checks the bytes
  const std::size_t written = ZSTD_compress2(context, out.data() + headroom, size, data, size);
  if (ZSTD_isError(written) || written >= size)
    return false;
  out.resize(headroom + written);
  return true;
}

FrameDecompressor::FrameDecompressor() : m_context(ZSTD_createDCtx()) {
  if (m_context != nullptr)
    ZSTD_DCtx_setParameter(Decompression(m_context), ZSTD_d_windowLogMax, kWindowLogMax);
}

FrameDecompressor::~FrameDecompressor() {
  ZSTD_freeDCtx(Decompression(m_context));
}

bool FrameDecompressor::Decompress(const std::uint8_t* data, std::size_t size, std::uint32_t limit,
                                   std::vector<std::uint8_t>& out, std::string& problem) {
  ZSTD_DCtx* context = Decompression(m_context);
  if (context == nullptr) {
    problem = "no memory to decompress";
    return false;
  }
  // Exactly one frame, which names its size: the size is checked before anything is allocated.
  const std::size_t frameBytes = ZSTD_findFrameCompressedSize(data, size);
  if (ZSTD_isError(frameBytes) || frameBytes != size) {
    problem = "compressed payload is not one zstd frame";
    return false;
  }
  const unsigned long long named = ZSTD_getFrameContentSize(data, size);
  if (named == ZSTD_CONTENTSIZE_ERROR || named == ZSTD_CONTENTSIZE_UNKNOWN) {
    problem = "compressed payload names no size";
    return false;
  }
  if (named > limit) {
    problem = "compressed payload of " + std::to_string(named) + " bytes is over its limit";
    return false;
  }
  out.resize(static_cast<std::size_t>(named));
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  const std::size_t made = ZSTD_decompressDCtx(context, out.data(), out.size(), data, size);
  if (ZSTD_isError(made) || made != out.size()) {
    out.clear();
    problem = "compressed payload does not decompress to the size it names";
    return false;
  }
  return true;
}

#else  // no compression built in

std::uint32_t CompressionsBuiltIn() {
  return 0;
}

FrameCompressor::FrameCompressor(int level) : m_level(level) {}
FrameCompressor::~FrameCompressor() = default;

bool FrameCompressor::Compress(const std::uint8_t*, std::size_t, std::size_t, std::vector<std::uint8_t>&) {
  return false;
}

FrameDecompressor::FrameDecompressor() = default;
FrameDecompressor::~FrameDecompressor() = default;

bool FrameDecompressor::Decompress(const std::uint8_t*, std::size_t, std::uint32_t,
                                   std::vector<std::uint8_t>& out, std::string& problem) {
  out.clear();
  problem = "compressed payload, and no compression built in";
  return false;
}

#endif

}  // namespace rzwire
