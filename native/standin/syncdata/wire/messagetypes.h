// The message types of the framed protocol (docs/protocol.md, "Frames"), each written once: its
// number, its name, which way it travels and the largest payload a frame of it may carry. The
// enum, the names, the frame reader's check of a type and its limit all come from this list,
// and a test holds docs/protocol.md's table of types against it.
//
// A new message takes one row here; the compiler then names each switch over MessageType that
// lacks it (the payload check ParsesAs and the receiver's dispatch, whose -Werror builds refuse
// a missing case), and the tests name the documentation's table, the decoder cases and the
// limits (docs/architecture.md, "Where to start").
#ifndef RZWIRE_MESSAGETYPES_H
#define RZWIRE_MESSAGETYPES_H

#include <cstddef>
#include <cstdint>

#include "wire/imagedigest.h"
#include "wire/record.h"
#include "wire/text.h"

namespace rzwire {

// The longest token a begin may hold.
constexpr std::uint32_t kMaxTokenBytes = 1024;
constexpr std::uint32_t kMaxQueryPayload = 64u << 20;
constexpr std::uint32_t kMaxChunkPayload = 1u << 20;
constexpr std::uint32_t kMaxIds = kMaxQueryPayload / 8;
constexpr std::uint32_t kMaxRecords = 1u << 20;
constexpr std::uint32_t kMaxImages = 1u << 20;

enum class Direction { kToReceiver, kToSender };

// X(enumerator, number, name, direction, payload limit), numbered from 1 without gaps. The
// limits follow the payloads' forms (docs/protocol.md, "Payloads"): a message of a fixed form at
// its largest fills its limit exactly.
#define RZWIRE_MESSAGE_TYPES(X)                                                    \
  /* the sized document record, the offered compressions, the token */             \
  X(kBegin, 1, "begin", kToReceiver, 4 + kMaxRecordBytes + 4 + 4 + kMaxTokenBytes) \
  X(kBeginReply, 2, "begin reply", kToSender, 6 * 4 + 4 + kMaxTextBytes + 4 + 8)   \
  X(kGroupQuery, 3, "group query", kToReceiver, kMaxQueryPayload)                  \
  X(kGroupReply, 4, "group reply", kToSender, kMaxQueryPayload)                    \
  X(kDelete, 5, "deletions", kToReceiver, kMaxQueryPayload)                        \
  X(kDeleteReply, 6, "deletions reply", kToSender, 4)                              \
  X(kGuidQuery, 7, "GUID query", kToReceiver, kMaxQueryPayload)                    \
  X(kGuidReply, 8, "GUID reply", kToSender, 4 + 4 * kMaxRecords)                   \
  X(kSceneBegin, 9, "scene begin", kToReceiver, 8)                                 \
  X(kSceneChunk, 10, "scene chunk", kToReceiver, kMaxChunkPayload)                 \
  X(kSceneEnd, 11, "scene end", kToReceiver, 8)                                    \
  X(kSceneReply, 12, "scene reply", kToSender, 5 * 4)                              \
  X(kEnd, 13, "end", kToReceiver, 0)                                               \
  X(kEndReply, 14, "end reply", kToSender, 0)                                      \
  X(kError, 15, "error", kToSender, 4 + 4 + kMaxTextBytes)                         \
  X(kBusy, 16, "busy", kToSender, 0)                                               \
  /* between requests, never answered */                                           \
  X(kHeartbeat, 17, "heartbeat", kToReceiver, 0)                                   \
  X(kImageQuery, 18, "image query", kToReceiver, kMaxQueryPayload)                 \
  X(kImageReply, 19, "image reply", kToSender, 4 + kMaxImages)                     \
  X(kImageBegin, 20, "image begin", kToReceiver, kImageDigestBytes + 8)            \
  X(kImageChunk, 21, "image chunk", kToReceiver, kMaxChunkPayload)                 \
  X(kImageEnd, 22, "image end", kToReceiver, 4 + 1)                                \
  X(kImageStored, 23, "image stored", kToSender, 1)

enum class MessageType : std::uint16_t {
#define RZWIRE_ENUMERATOR(enumerator, number, name, direction, limit) enumerator = number,
  RZWIRE_MESSAGE_TYPES(RZWIRE_ENUMERATOR)
#undef RZWIRE_ENUMERATOR
};

struct MessageInfo {
  MessageType type;
  const char* name;
  Direction direction;
  std::uint32_t maxPayload;
};

constexpr MessageInfo kMessages[] = {
#define RZWIRE_INFO(enumerator, number, name, direction, limit) \
  {MessageType::enumerator, name, Direction::direction, static_cast<std::uint32_t>(limit)},
    RZWIRE_MESSAGE_TYPES(RZWIRE_INFO)
#undef RZWIRE_INFO
};
constexpr std::size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

#define RZWIRE_LIMIT_FITS(enumerator, number, name, direction, limit) \
  static_assert(static_cast<std::uint64_t>(limit) < 0xFFFFFFFFu,      \
                name ": the limit fits a frame header's length");
RZWIRE_MESSAGE_TYPES(RZWIRE_LIMIT_FITS)
#undef RZWIRE_LIMIT_FITS

namespace detail {
constexpr bool NumberedFromOneWithoutGaps() {
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    if (static_cast<std::size_t>(kMessages[i].type) != i + 1)
      return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::NumberedFromOneWithoutGaps(),
              "the message types are numbered 1, 2, 3, ... in the order of their rows");

// The row of a type as it came in a frame header (without kCompressedFrame), or null for a
// type that does not exist.
constexpr const MessageInfo* FindMessage(std::uint16_t type) {
  return type >= 1 && type <= kMessageCount ? &kMessages[type - 1] : nullptr;
}
constexpr bool KnownType(std::uint16_t type) {
  return FindMessage(type) != nullptr;
}

}  // namespace rzwire

#endif  // RZWIRE_MESSAGETYPES_H
