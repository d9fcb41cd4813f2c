// The limit the builder is measured against: the same calls, with the same signatures, into code
// that only stores each element. Its arrays are allocated when a mesh starts, from the announced
// counts, exactly as the builder sizes its own, so both pay the same first touch of fresh memory;
// it de-duplicates nothing and builds no object.
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#define RZ_SINK_API extern "C" __declspec(dllexport)
#else
#define RZ_SINK_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct Sink {
  float* vertices = nullptr;
  std::uint32_t* faces = nullptr;
  float* uvs = nullptr;
  float* normals = nullptr;
  std::size_t vertexCount = 0, vertexCapacity = 0;
  std::size_t faceCount = 0, faceCapacity = 0;
  std::size_t uvCount = 0, uvCapacity = 0;
  std::size_t normalCount = 0, normalCapacity = 0;
};

Sink* AsSink(void* handle) {
  return static_cast<Sink*>(handle);
}

}  // namespace

RZ_SINK_API void* LimitSink_New() {
  return new Sink();
}

RZ_SINK_API void LimitSink_Delete(void* handle) {
  Sink* sink = AsSink(handle);
  std::free(sink->vertices);
  std::free(sink->faces);
  std::free(sink->uvs);
  std::free(sink->normals);
  delete sink;
}

// One mesh per object is all the benchmark sends.
RZ_SINK_API void LimitSink_StartMesh(void* handle, std::uint32_t nbVertices, std::uint32_t nbFaces,
                                     std::uint32_t nbUVs, std::uint32_t nbNormals) {
  Sink* sink = AsSink(handle);
  sink->vertices = static_cast<float*>(std::malloc(3 * sizeof(float) * nbVertices));
  sink->faces = static_cast<std::uint32_t*>(std::malloc(5 * sizeof(std::uint32_t) * nbFaces));
  sink->uvs = static_cast<float*>(std::malloc(6 * sizeof(float) * nbUVs));
  sink->normals = static_cast<float*>(std::malloc(3 * sizeof(float) * nbNormals));
  sink->vertexCapacity = nbVertices;
  sink->faceCapacity = nbFaces;
  sink->uvCapacity = nbUVs;
  sink->normalCapacity = nbNormals;
}

RZ_SINK_API void LimitSink_AddVertice(void* handle, float x, float y, float z) {
  Sink* sink = AsSink(handle);
  if (sink->vertexCount == sink->vertexCapacity)
    return;
  float* slot = sink->vertices + 3 * sink->vertexCount++;
  slot[0] = x;
  slot[1] = y;
  slot[2] = z;
}

RZ_SINK_API void LimitSink_AddFace(void* handle, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                   std::uint32_t materialId, std::uint32_t backMaterialId) {
  Sink* sink = AsSink(handle);
  if (sink->faceCount == sink->faceCapacity)
    return;
  std::uint32_t* slot = sink->faces + 5 * sink->faceCount++;
  slot[0] = a;
  slot[1] = b;
  slot[2] = c;
  slot[3] = materialId;
  slot[4] = backMaterialId;
}

RZ_SINK_API void LimitSink_AddUVFace(void* handle, float u0, float v0, float u1, float v1, float u2,
                                     float v2) {
  Sink* sink = AsSink(handle);
  if (sink->uvCount == sink->uvCapacity)
    return;
  float* slot = sink->uvs + 6 * sink->uvCount++;
  slot[0] = u0;
  slot[1] = v0;
  slot[2] = u1;
  slot[3] = v1;
  slot[4] = u2;
  slot[5] = v2;
}

RZ_SINK_API void LimitSink_AddNormal(void* handle, float x, float y, float z) {
  Sink* sink = AsSink(handle);
  if (sink->normalCount == sink->normalCapacity)
    return;
  float* slot = sink->normals + 3 * sink->normalCount++;
  slot[0] = x;
  slot[1] = y;
  slot[2] = z;
}

RZ_SINK_API int LimitSink_Finish(void* handle, std::int32_t) {
  Sink* sink = AsSink(handle);
  return sink->vertexCount == sink->vertexCapacity ? 0 : 1;
}
