// Extras of the sync-data stand-in for tests and tools; the library itself never calls these.
#ifndef QUENLIX_SYNCDATA_STANDIN_H
#define QUENLIX_SYNCDATA_STANDIN_H

#include <cstdint>

#include "quenlix/syncdata.h"

namespace quenlix {
namespace standin {

// Time limits of the senders of this process, in milliseconds.
//
// A sender reads them when an exchange begins (BeginExchange, and CheckExchangeStatus with
// probe). Connecting has connectMs; every reply, and every write that makes no progress, has
// replyMs (the reply to a scene gets one more replyMs for every 16 MiB of scene, and any reply
// one more for every 16 MiB its frame header announces). Without a value set here they come
// from the environment variables RZ_SENDER_CONNECT_TIMEOUT_MS and RZ_SENDER_REPLY_TIMEOUT_MS,
// and else are 5000 and 10000. The name's lookup counts against connectMs.
//
// While an exchange is open and no request is on its way, a heartbeat goes to the receiver
// every heartbeatMs (SetSenderHeartbeat, else RZ_SENDER_HEARTBEAT_MS, else 2000), so that the
// receiver, which drops an exchange silent for its idle limit, keeps one whose host is busy.
struct SenderTimeouts {
  int connectMs;
  int replyMs;
  int heartbeatMs;
};

// Values of 0 or less fall back to the environment and the defaults again.
QUENLIX_SYNCDATA_API void SetSenderTimeouts(int connectMs, int replyMs);
QUENLIX_SYNCDATA_API void SetSenderHeartbeat(int intervalMs);
// The limits an exchange beginning now would get.
QUENLIX_SYNCDATA_API SenderTimeouts GetSenderTimeouts();

// Called by every name lookup of a connect in this process, on the lookup's own thread, before
// the system is asked; lets tests stand in a slow resolver. A connect waits for its lookup only
// within its time limit and while it is not cancelled; a lookup left behind finishes alone.
// Null removes the hook.
using ResolveHook = void (*)(const char* host);
QUENLIX_SYNCDATA_API void SetResolveHook(ResolveHook hook);

// The byte count of the last scene a sender of this process announced (scene begin); 0 before
// the first. For benchmarks that compare a synchronisation with a plain transfer of its bytes.
QUENLIX_SYNCDATA_API std::uint64_t LastSceneBytes();
// The bytes the chunks of that scene took on the wire, frame headers not counted: fewer than
// LastSceneBytes when the exchange compressed them.
QUENLIX_SYNCDATA_API std::uint64_t LastSceneWireBytes();

// A sender offers the receiver compression (docs/protocol.md, "Compression") unless the
// connection's peer is a loopback address; with true it offers it on loopback too, for tests
// and benchmarks that stand in for another machine there. Without a call here the environment
// variable RZ_SENDER_COMPRESS_LOOPBACK=1 does the same. Read when an exchange begins.
QUENLIX_SYNCDATA_API void SetSenderCompressesOnLoopback(bool compresses);

// The bytes of the frames of the last exchange a sender of this process began, both ways,
// headers included and heartbeats left out; counted up to now while it is open. For benchmarks
// of what an exchange costs on the wire.
QUENLIX_SYNCDATA_API std::uint64_t LastExchangeBytes();

}  // namespace standin
}  // namespace quenlix

#endif  // QUENLIX_SYNCDATA_STANDIN_H
