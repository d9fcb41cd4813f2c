// libFuzzer target for everything that reads bytes from the wire: frames, every message (the
// image messages too), sync records and scenes (with the maps' image digests). Built with clang: see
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
  std::uint32_t offered = 0;
  rzwire::DecodeBegin(payload, record, offered);
  rzwire::BeginReply beginReply;
  rzwire::DecodeBeginReply(payload, beginReply);
  rzwire::GroupQuery groupQuery;
  rzwire::DecodeGroupQuery(payload, groupQuery);
  std::vector<std::uint64_t> ids;
  rzwire::DecodeIds(payload, ids);
  std::vector<rzwire::SyncRecord> records;
  rzwire::DecodeGuidQuery(payload, records);
  std::vector<std::int32_t> modes;
  rzwire::DecodeGuidReply(payload, modes);
  rzwire::SceneEnd end;
  rzwire::DecodeSceneEnd(payload, end);
  rzwire::SceneReply sceneReply;
  rzwire::DecodeSceneReply(payload, sceneReply);
  rzwire::ErrorReply error;
  rzwire::DecodeError(payload, error);
  std::vector<rzwire::ImageEntry> images;
  rzwire::DecodeImageQuery(payload, images);
  std::vector<bool> wanted;
  rzwire::DecodeImageReply(payload, wanted);
  rzwire::ImageBegin imageBegin;
  rzwire::DecodeImageBegin(payload, imageBegin);
  rzwire::ImageEnd imageEnd;
  rzwire::DecodeImageEnd(payload, imageEnd);
  bool kept = false;
  rzwire::DecodeImageStored(payload, kept);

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
