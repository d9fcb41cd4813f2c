// libFuzzer target for everything that reads bytes from the wire: frames, every message type's
// payload, sync records and scenes (with the maps' image digests). Built with clang: see
// fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/protocol.h"
#include "wire/record.h"
#include "wire/scene.h"

namespace {

// What decodes as a message of a fixed form or of plain lists encodes to the very same bytes:
// its encoder and its decoder agree on every field.
template <class Message, class Decode, class Encode>
void EncodesBack(const std::vector<std::uint8_t>& payload, Decode decode, Encode encode) {
  Message message{};
  if (decode(payload, message) && encode(message) != payload)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Frames as an exchange that agreed on compression reads them: plain and compressed ones.
  rzwire::MemorySource source(data, size);
  rzwire::Frame frame;
  rzwire::FrameDecompressor decompressor;
  while (rzwire::ReadFrame(source, frame, &decompressor).Ok()) {
  }
  // A payload as a compressed one, held to a scene chunk's limit.
  std::vector<std::uint8_t> decompressed;
  std::string ignored;
  decompressor.Decompress(data, size, rzwire::kMaxChunkPayload, decompressed, ignored);

  std::vector<std::uint8_t> payload(data, data + size);
  rzwire::SyncRecord record;
  rzwire::RecordFromBytes(data, size, record);
  // The payload as each message type of the protocol (wire/messagetypes.h) reads it.
  for (const rzwire::MessageInfo& message : rzwire::kMessages)
    rzwire::ParsesAs(message.type, payload);
  EncodesBack<rzwire::BeginReply>(payload, rzwire::DecodeBeginReply, rzwire::EncodeBeginReply);
  EncodesBack<rzwire::GroupQuery>(payload, rzwire::DecodeGroupQuery, rzwire::EncodeGroupQuery);
  EncodesBack<std::vector<std::uint64_t>>(payload, rzwire::DecodeIds, rzwire::EncodeIds);
  EncodesBack<std::uint32_t>(payload, rzwire::DecodeCount, rzwire::EncodeCount);
  EncodesBack<std::vector<std::int32_t>>(payload, rzwire::DecodeGuidReply, rzwire::EncodeGuidReply);
  EncodesBack<std::uint64_t>(payload, rzwire::DecodeSceneBegin, rzwire::EncodeSceneBegin);
  EncodesBack<rzwire::SceneEnd>(payload, rzwire::DecodeSceneEnd, rzwire::EncodeSceneEnd);
  EncodesBack<rzwire::SceneReply>(payload, rzwire::DecodeSceneReply, rzwire::EncodeSceneReply);
  EncodesBack<rzwire::ErrorReply>(payload, rzwire::DecodeError, rzwire::EncodeError);
  EncodesBack<std::vector<rzwire::ImageEntry>>(payload, rzwire::DecodeImageQuery, rzwire::EncodeImageQuery);
  EncodesBack<std::vector<bool>>(payload, rzwire::DecodeImageReply, rzwire::EncodeImageReply);
  EncodesBack<rzwire::ImageBegin>(payload, rzwire::DecodeImageBegin, rzwire::EncodeImageBegin);
  EncodesBack<rzwire::ImageEnd>(payload, rzwire::DecodeImageEnd, rzwire::EncodeImageEnd);
  EncodesBack<bool>(payload, rzwire::DecodeImageStored, rzwire::EncodeImageStored);

  rzwire::SceneModel scene;
  std::string problem;
  const bool decoded = rzwire::DecodeScene(data, size, scene, problem);
  // Checking the meshes as they pass accepts exactly what keeping them accepts.
  rzwire::SceneModel passed;
  rzwire::Reader reader(data, size);
  if (rzwire::DecodeScene(reader, passed, problem, rzwire::MeshLists::kChecked) != decoded)
    __builtin_trap();
  if (decoded) {
    // What decodes encodes to bytes that decode and encode to themselves: a mesh's lists may
    // come in more than one form (wider indices, values one by one), the encoder writes the
    // shortest, and nothing is lost on the way.
    rzwire::Writer writer;
    rzwire::EncodeScene(scene, writer);
    rzwire::SceneModel again;
    if (!rzwire::DecodeScene(writer.Data().data(), writer.Size(), again, problem))
      __builtin_trap();
    rzwire::Writer rewritten;
    rzwire::EncodeScene(again, rewritten);
    if (rewritten.Data() != writer.Data() || writer.Size() > payload.size())
      __builtin_trap();
  }
  return 0;
}
