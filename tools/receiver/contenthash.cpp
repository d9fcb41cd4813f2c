/*
 * Computes a 128-bit XXH3 hash over bytes added piece by piece and gives it as hexadecimal text;
 * m_state owns the library's state from constructor to destructor.
 */
#include "contenthash.h"

#include <cstdio>
#include <new>

// xxHash in its header form, so that the Windows build needs no prebuilt library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace receiver {

ContentHash::ContentHash() : m_state(XXH3_createState()) {
  if (m_state == nullptr)
    throw std::bad_alloc();
  XXH3_128bits_reset(static_cast<XXH3_state_t*>(m_state));
}

ContentHash::~ContentHash() {
  XXH3_freeState(static_cast<XXH3_state_t*>(m_state));
}

void ContentHash::Add(const void* bytes, std::size_t size) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(m_state), bytes, size);
}

// Leaves the state as it is, so more bytes may be added afterwards.
std::string ContentHash::Hex() const {
  const XXH128_hash_t digest = XXH3_128bits_digest(static_cast<XXH3_state_t*>(m_state));
  // Two halves of 16 digits, padded with zeros, and the terminating null.
  char text[33];
  std::snprintf(text, sizeof text, "%016llX%016llX", static_cast<unsigned long long>(digest.high64),
                static_cast<unsigned long long>(digest.low64));
  return text;
}

}  // namespace receiver
