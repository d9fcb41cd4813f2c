/*
 * Computes SHA-256 through one libgcrypt handle per hasher, and turns digests into hexadecimal
 * text and back. Constructing a hasher first makes sure the library is initialised for the
 * process, then opens the handle; Add feeds it, and Finish reads the result and resets it for the
 * next image. The text conversions need neither handle nor library.
 */
#include "wire/imagedigest.h"

#include <cstring>
#include <mutex>
#include <new>

#include <gcrypt.h>

namespace rzwire {

namespace {

// libgcrypt wants its version checked once before its first use; a process that uses it for
// more may have finished its initialisation already.
void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0)
      return;
    // The version check initialises the library, so it precedes the two settings; null demands no
    // minimum version.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string DigestHex(const ImageDigest& digest) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High half first: 0xA7 becomes 'A', then '7'.
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

bool DigestFromHex(const std::string& text, ImageDigest& digest) {
  if (text.size() != 2 * digest.size())
    return false;
  // Decoded aside, so that a bad digit halfway leaves the caller's digest untouched.
  ImageDigest read{};
  for (std::size_t i = 0; i < read.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    read[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  digest = read;
  return true;
}

ImageHasher::ImageHasher() {
  InitialiseOnce();
  gcry_md_hd_t handle = nullptr;
  if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0 || handle == nullptr)
    throw std::bad_alloc();
  m_handle = handle;
}

ImageHasher::~ImageHasher() {
  gcry_md_close(static_cast<gcry_md_hd_t>(m_handle));
}

void ImageHasher::Add(const void* bytes, std::size_t size) {
  if (size != 0)
    gcry_md_write(static_cast<gcry_md_hd_t>(m_handle), bytes, size);
}

ImageDigest ImageHasher::Finish() {
  gcry_md_hd_t handle = static_cast<gcry_md_hd_t>(m_handle);
  ImageDigest digest{};
  // Reading finalises the hash and points into the handle's own memory, hence the copy before the
  // reset.
  const unsigned char* value = gcry_md_read(handle, GCRY_MD_SHA256);
  if (value != nullptr)
    std::memcpy(digest.data(), value, digest.size());
  gcry_md_reset(handle);
  return digest;
}

}  // namespace rzwire
