// The digest that names an image by its content on the wire and in the receiver's store:
// SHA-256 of the image's bytes (libgcrypt), taken in pieces of any size, so that no image is
// ever held whole to be named.
#ifndef RZWIRE_IMAGEDIGEST_H
#define RZWIRE_IMAGEDIGEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rzwire {

constexpr std::size_t kImageDigestBytes = 32;
using ImageDigest = std::array<std::uint8_t, kImageDigestBytes>;

// 64 upper-case hexadecimal digits.
std::string DigestHex(const ImageDigest& digest);
// Reads DigestHex's form (either case); false for anything else.
bool DigestFromHex(const std::string& text, ImageDigest& digest);

class ImageHasher {
 public:
  ImageHasher();
  ~ImageHasher();
  ImageHasher(const ImageHasher&) = delete;
  ImageHasher& operator=(const ImageHasher&) = delete;

  void Add(const void* bytes, std::size_t size);
  // The digest of everything added; the hasher starts afresh afterwards.
  ImageDigest Finish();

 private:
  void* m_handle = nullptr;
};

}  // namespace rzwire

#endif  // RZWIRE_IMAGEDIGEST_H
