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
