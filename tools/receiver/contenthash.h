// A digest of bytes, so that a file named after it changes its name exactly when its content
// changes: 128-bit XXH3, written as 32 upper-case hexadecimal digits.
#ifndef RECEIVER_CONTENTHASH_H
#define RECEIVER_CONTENTHASH_H

#include <cstddef>
#include <string>

namespace receiver {

class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  void Add(const void* bytes, std::size_t size);
  std::string Hex() const;

 private:
  void* m_state;
};

}  // namespace receiver

#endif  // RECEIVER_CONTENTHASH_H
