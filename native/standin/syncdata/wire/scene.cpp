#include "wire/scene.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "wire/freshmemory.h"

namespace rzwire {

namespace {

// No list may hold more elements than this, whatever the bytes would allow.
constexpr std::uint32_t kMaxElements = 1u << 28;
constexpr std::size_t kVec3Bytes = 12;
constexpr std::size_t kFaceBytes = 24;
constexpr std::size_t kChannelFaceBytes = 16;
constexpr std::size_t kKeyBytes = 4 + 16 * 4;
constexpr std::size_t kMinNodeBytes = 4 + 4 + 1 + 1 + 4;
constexpr std::size_t kMinMaterialBytes = 4 + 4 + 3 * 4 + 5 * 4 + 1 + 1 + 4;
constexpr std::size_t kMinMapBytes = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 16 * 4 + 1;

// Keeps the first text given, as the innermost check knows the cause best, and marks the reader
// failed. Returns the reader's false so that callers can return it directly.
bool Problem(Reader& reader, std::string& problem, const std::string& text) {
  if (problem.empty())
    problem = text;
  return reader.Fail();
}

// The lists below go to the wire as they lie in memory: their structs are runs of 4-byte
// values in wire order.
static_assert(sizeof(Vec3) == kVec3Bytes && sizeof(Face) == kFaceBytes &&
                  sizeof(ChannelFace) == kChannelFaceBytes,
              "the lists' structs are their wire form");

// A list of count elements of elementBytes each, read straight into its storage a stretch at a
// time, as its bytes arrive: each stretch is still in the cache when it is overwritten right
// after the elements' construction wrote it. The storage is made as large as the bytes that
// have arrived of the whole block, or twice what the list holds: memory follows what arrived,
// never what the count announces, and a list that follows as long a part of the block is made
// at once.
template <typename T>
bool DecodeList(Reader& reader, std::vector<T>& list, std::size_t elementBytes) {
  // For 3000 Vec3 with all bytes present, kStretch is 32768 / 12 = 2730, so the loop runs twice:
  // 2730 elements, then 270.
  std::uint32_t count = 0;
  if (!reader.ListCount(count, elementBytes, kMaxElements))
    return false;
  constexpr std::size_t kStretch = (32u << 10) / sizeof(T);
  list.clear();
  while (list.size() < count) {
    const std::size_t done = list.size();
    const std::uint64_t left = std::uint64_t{count - done} * elementBytes;
    // Rounded down to whole elements: 11 bytes at hand of a 12-byte Vec3 give 0, and the loop
    // waits instead of reading half an element.
    const std::uint64_t atHand =
        reader.AtHand(std::min<std::uint64_t>(left, kStretch * elementBytes)) / elementBytes;
    if (atHand == 0) {
      // Waits for more bytes and then measures again; when no more can come, the list fails.
      if (!reader.Await())
        return false;
      continue;
    }
    // Never 0 here, so each pass that gets this far makes progress, and never past count.
    const std::size_t stretch =
        static_cast<std::size_t>(std::min<std::uint64_t>({atHand, count - done, kStretch}));
    if (list.capacity() < done + stretch) {
      const std::uint64_t arrived = reader.Arrived(left) / elementBytes;
      // Doubling keeps the number of moves low when bytes trickle in, and the cap at count avoids
      // spare room at the end. With 2730 elements held and full, 4000 arrived in all and a count
      // of 5000, the new capacity is 5000, as twice 2730 is over it.
      GrowFresh(list, static_cast<std::size_t>(std::min<std::uint64_t>(
                          count, std::max<std::uint64_t>({done + stretch, 2 * list.capacity(), arrived}))));
    }
    // The elements must exist before Words32 writes into them; capacity was settled above, so this
    // does not reallocate.
    list.resize(done + stretch);
    if (!reader.Words32(list.data() + done, stretch * (sizeof(T) / 4)))
      return false;
  }
  return true;
}

// The stride lets the elements lie apart in the caller's memory, while on the wire they follow
// each other without gaps.
template <typename T>
void EncodeList(const ListView<T>& list, Writer& writer) {
  writer.U32(static_cast<std::uint32_t>(list.count));
  writer.Words32(list.data, list.count, sizeof(T) / 4, list.stride);
}

void EncodeMatrix(const Matrix& matrix, Writer& writer) {
  for (float value : matrix)
    writer.F32(value);
}

// Also reports failures of reads made before it, which DecodeMap relies on.
bool DecodeMatrix(Reader& reader, Matrix& matrix) {
  for (float& value : matrix)
    reader.F32(value);
  return !reader.Failed();
}

// Face indices go to the wire in the fewest bytes that hold the largest of them.
std::uint8_t IndexWidth(std::uint32_t largest) {
  return largest < 0x100u ? 1 : largest < 0x10000u ? 2 : largest < 0x1000000u ? 3 : 4;
}

// Word `word` of element i of a list, as the host keeps it.
template <typename T>
std::uint32_t WordOf(const ListView<T>& list, std::size_t i, std::size_t word) {
  std::uint32_t value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(list.data) + i * list.stride + 4 * word, 4);
  return value;
}

// What the encoder needs to know of a list of faces or channel faces, from one pass over it:
// the largest index, the runs of each per-face value (words 3, 4, 5 of a face, word 3 of a
// channel face), and whether its indices are those of the mesh's faces.
using ListSummary = FaceListSummary;

template <typename T>
ListSummary Summarize(const ListView<T>& list, std::size_t values, const ListView<Face>* meshFaces) {
  ListSummary summary;
  summary.sameIndices = meshFaces == nullptr || meshFaces->count == list.count;
  std::uint32_t last[3] = {0, 0, 0};
  for (std::size_t i = 0; i < list.count; ++i) {
    std::uint32_t words[6];
    std::memcpy(words, static_cast<const std::uint8_t*>(list.data) + i * list.stride, 4 * (3 + values));
    summary.largest = std::max({summary.largest, words[0], words[1], words[2]});
    for (std::size_t v = 0; v < values; ++v) {
      summary.runs[v] += i == 0 || words[3 + v] != last[v];
      last[v] = words[3 + v];
    }
    if (summary.sameIndices && meshFaces != nullptr) {
      summary.sameIndices =
          std::memcmp(words, static_cast<const std::uint8_t*>(meshFaces->data) + i * meshFaces->stride, 12) ==
          0;
    }
  }
  return summary;
}

// The three indices of every element, width bytes each, gathered a stretch at a time: each index
// is stored as four bytes and the next one written over its unused high bytes.
template <typename T>
void EncodeIndices(const ListView<T>& list, std::uint8_t width, Writer& writer) {
  if (writer.Counting()) {
    writer.Bytes(nullptr, list.count * 3 * width);
    return;
  }
  constexpr std::size_t kStretch = 2048;
  std::uint8_t stretch[kStretch * 12 + 4];
  for (std::size_t done = 0; done < list.count;) {
    const std::size_t n = std::min(kStretch, list.count - done);
    std::uint8_t* at = stretch;
    for (std::size_t i = done; i < done + n; ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        StoreLE32(at, WordOf(list, i, k));
        at += width;
      }
    }
    writer.Bytes(stretch, static_cast<std::size_t>(at - stretch));
    done += n;
  }
}

// How a per-face value (flags, material ids) goes to the wire: one value for all faces, runs of
// equal values, or a value each, whichever is shortest.
enum ValuesForm : std::uint8_t { kValuesOne = 0, kValuesRuns = 1, kValuesEach = 2 };

template <typename T>
void EncodeValues(const ListView<T>& list, std::size_t word, std::size_t runs, Writer& writer) {
  if (list.count == 0)
    return;
  if (runs == 1) {
    writer.U8(kValuesOne);
    writer.U32(WordOf(list, 0, word));
  } else if (4 + 8 * runs < 4 * list.count) {
    writer.U8(kValuesRuns);
    writer.U32(static_cast<std::uint32_t>(runs));
    if (writer.Counting()) {
      writer.Bytes(nullptr, 8 * runs);
      return;
    }
    std::size_t first = 0;
    for (std::size_t i = 1; i <= list.count; ++i) {
      if (i == list.count || WordOf(list, i, word) != WordOf(list, first, word)) {
        writer.U32(static_cast<std::uint32_t>(i - first));
        writer.U32(WordOf(list, first, word));
        first = i;
      }
    }
  } else {
    writer.U8(kValuesEach);
    writer.Words32(static_cast<const std::uint8_t*>(list.data) + 4 * word, list.count, 1, list.stride);
  }
}

// Reads the values of count faces as EncodeValues wrote them: visit(first, length, value) for
// each run of them, in order.
template <typename Visit>
bool DecodeValues(Reader& reader, std::uint32_t count, std::vector<std::uint32_t>& scratch, Visit visit) {
  if (count == 0)
    return true;
  std::uint8_t form = 0;
  if (!reader.U8(form))
    return false;
  if (form == kValuesOne) {
    std::uint32_t value = 0;
    if (!reader.U32(value))
      return false;
    visit(std::size_t{0}, std::size_t{count}, value);
    return true;
  }
  if (form == kValuesRuns) {
    std::uint32_t runs = 0;
    if (!reader.Count(runs, 8, count))
      return false;
    std::size_t done = 0;
    for (std::uint32_t r = 0; r < runs; ++r) {
      std::uint32_t length = 0;
      std::uint32_t value = 0;
      if (!reader.U32(length) || !reader.U32(value) || length == 0 || length > count - done)
        return reader.Fail();
      visit(done, std::size_t{length}, value);
      done += length;
    }
    return done == count || reader.Fail();
  }
  if (form != kValuesEach || std::uint64_t{count} * 4 > reader.Left())
    return reader.Fail();
  constexpr std::size_t kStretch = 8192;
  if (scratch.size() < kStretch)
    scratch.resize(kStretch);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(kStretch, count - done);
    if (!reader.Words32(scratch.data(), n))
      return false;
    for (std::size_t i = 0; i < n; ++i)
      visit(done + i, std::size_t{1}, scratch[i]);
    done += n;
  }
  return true;
}

template <std::size_t kWidth>
std::uint32_t LoadIndex(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < kWidth; ++b)
    value |= std::uint32_t{at[b]} << (8 * b);
  return value;
}

template <std::size_t kWidth, typename Record>
void WidenIndices(const std::uint8_t* bytes, std::size_t n, Record* records) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < 3; ++k)
      records[i].index[k] = LoadIndex<kWidth>(bytes + (3 * i + k) * kWidth);
  }
}

// Reads count faces' indices of width bytes each, a stretch at a time, into the records that
// recordsFor(first, n) hands out, then visit(records, n, first).
template <typename Record, typename RecordsFor, typename Visit>
bool DecodeIndices(Reader& reader, std::uint32_t count, std::uint8_t width, RecordsFor recordsFor,
                   Visit visit) {
  if (width < 1 || width > 4 || std::uint64_t{count} * 3 * width > reader.Left())
    return reader.Fail();
  constexpr std::size_t kStretch = 4096;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(kStretch, count - done);
    const std::uint8_t* bytes = nullptr;
    if (!reader.View(bytes, n * 3 * width))
      return false;
    Record* records = recordsFor(done, n);
    switch (width) {
      case 1:
        WidenIndices<1>(bytes, n, records);
        break;
      case 2:
        WidenIndices<2>(bytes, n, records);
        break;
      case 3:
        WidenIndices<3>(bytes, n, records);
        break;
      default:
        WidenIndices<4>(bytes, n, records);
        break;
    }
    visit(static_cast<const Record*>(records), n, done);
    done += n;
  }
  return true;
}

// A list read a stretch at a time into scratch, each stretch handed to visit(first, n, index of
// first) and then overwritten: a mesh is checked as it passes without its lists being kept.
template <typename T, typename Visit>
bool PassList(Reader& reader, std::size_t elementBytes, std::vector<T>& scratch, std::uint32_t& count,
              Visit visit) {
  if (!reader.ListCount(count, elementBytes, kMaxElements))
    return false;
  constexpr std::size_t kStretch = (32u << 10) / sizeof(T);
  if (scratch.size() < kStretch)
    scratch.resize(kStretch);
  for (std::size_t done = 0; done < count;) {
    const std::size_t stretch = std::min<std::size_t>(kStretch, count - done);
    if (!reader.Words32(scratch.data(), stretch * (sizeof(T) / 4)))
      return false;
    visit(scratch.data(), stretch, done);
    done += stretch;
  }
  return true;
}

// The largest index a run of faces names (faces with the skipped flag name none), and the first
// face that names it, for the message.
struct LargestNamed {
  bool any = false;  // a face names a point at all
  std::uint32_t index = 0;
  std::size_t face = 0;

  template <typename FaceT>
  void Add(const FaceT* faces, std::size_t count, std::size_t first, std::uint32_t skippedFlag) {
    for (std::size_t i = 0; i < count; ++i) {
      if ((faces[i].flags & skippedFlag) != 0)
        continue;
      const std::uint32_t named = std::max(faces[i].index[0], std::max(faces[i].index[1], faces[i].index[2]));
      if (!any || named > index) {
        any = true;
        index = named;
        face = first + i;
      }
    }
  }
  bool Within(std::uint32_t points) const { return !any || index < points; }
  std::string Past(const std::string& prefix, std::uint32_t points) const {
    return prefix + std::to_string(face) + " names point " + std::to_string(index) + " of " +
           std::to_string(points);
  }
};

// A list's per-face values as runs, handed out face by face in order.
class ValueRuns {
 public:
  void Clear() {
    m_runs.clear();
    m_at = 0;
  }
  void Add(std::size_t first, std::size_t length, std::uint32_t value) {
    if (!m_runs.empty() && m_runs.back().value == value)
      m_runs.back().end = first + length;
    else
      m_runs.push_back(Run{first + length, value});
  }
  // The value of face i; faces are asked for in order.
  std::uint32_t At(std::size_t i) {
    while (m_runs[m_at].end <= i)
      ++m_at;
    return m_runs[m_at].value;
  }

 private:
  struct Run {
    std::size_t end;
    std::uint32_t value;
  };
  std::vector<Run> m_runs;
  std::size_t m_at = 0;
};

// Scratch storage of a mesh's decoding, made once for a whole scene.
struct PassScratch {
  std::vector<Vec3> points;
  std::vector<Face> faces;
  std::vector<ChannelFace> channelFaces;
  std::vector<std::uint32_t> values;
  ValueRuns flags;
};

// Reads and checks a mesh: into mesh, or, when mesh is null, keeping none of its lists (only a
// normal channel's face flags, as runs, while its indices pass). Faces and channel faces are
// checked as they pass, against the point counts read before them.
bool ReadMesh(Reader& reader, Mesh* mesh, PassScratch& scratch, std::string& problem) {
  std::int32_t faceMode = 0;
  std::uint32_t points = 0;
  std::uint32_t faces = 0;
  std::uint8_t width = 0;
  const auto ignore = [](const void*, std::size_t, std::size_t) {};
  if (mesh != nullptr) {
    if (!reader.I32(mesh->faceMode) || !DecodeList(reader, mesh->points, kVec3Bytes))
      return false;
    points = static_cast<std::uint32_t>(mesh->points.size());
  } else if (!reader.I32(faceMode) || !PassList(reader, kVec3Bytes, scratch.points, points, ignore)) {
    return false;
  }
  if (!reader.ListCount(faces, 3, kMaxElements) || !reader.U8(width))
    return false;
  LargestNamed meshNamed;
  const auto faceRecords = [&](std::size_t first, std::size_t n) -> Face* {
    if (mesh == nullptr) {
      scratch.faces.resize(std::max(scratch.faces.size(), n));
      return scratch.faces.data();
    }
    mesh->faces.resize(first + n);
    return mesh->faces.data() + first;
  };
  if (mesh != nullptr)
    mesh->faces.clear();
  if (!DecodeIndices<Face>(
          reader, faces, width, faceRecords,
          [&](const Face* run, std::size_t n, std::size_t first) { meshNamed.Add(run, n, first, 0u); })) {
    return false;
  }
  if (!meshNamed.Within(points))
    return Problem(reader, problem, meshNamed.Past("face ", points));
  std::uint32_t Face::*const fields[] = {&Face::flags, &Face::materialId, &Face::backMaterialId};
  for (std::uint32_t Face::*field : fields) {
    const bool read = DecodeValues(reader, faces, scratch.values,
                                   [&](std::size_t first, std::size_t length, std::uint32_t value) {
                                     if (mesh == nullptr)
                                       return;
                                     for (std::size_t i = first; i < first + length; ++i)
                                       mesh->faces[i].*field = value;
                                   });
    if (!read)
      return false;
  }
  for (const bool normals : {false, true}) {
    std::uint32_t channels = 0;
    if (!reader.Count(channels, 4 + 4 + 4 + 1, kMaxElements))
      return false;
    if (mesh != nullptr) {
      if (normals)
        mesh->normalChannels.resize(channels);
      else
        mesh->uvwChannels.resize(channels);
    }
    const char* what = normals ? "normal" : "UVW";
    const std::uint32_t skipped = normals ? kFaceFlagNoNormals : 0u;
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint32_t value = 0;
      std::uint32_t channelPoints = 0;
      std::uint32_t channelFaces = 0;
      std::vector<Vec3>* keptPoints = nullptr;
      std::vector<ChannelFace>* keptFaces = nullptr;
      if (mesh != nullptr) {
        keptPoints = normals ? &mesh->normalChannels[c].vectors : &mesh->uvwChannels[c].points;
        keptFaces = normals ? &mesh->normalChannels[c].faces : &mesh->uvwChannels[c].faces;
      }
      if (!reader.U32(value))
        return false;
      if (mesh != nullptr) {
        (normals ? mesh->normalChannels[c].smoothingGroups : mesh->uvwChannels[c].mapChannel) = value;
        if (!DecodeList(reader, *keptPoints, kVec3Bytes))
          return false;
        channelPoints = static_cast<std::uint32_t>(keptPoints->size());
      } else if (!PassList(reader, kVec3Bytes, scratch.points, channelPoints, ignore)) {
        return false;
      }
      if (!reader.U32(channelFaces))
        return false;
      if (channelFaces != faces) {
        return Problem(reader, problem,
                       std::string(what) + " channel has " + std::to_string(channelFaces) + " faces for " +
                           std::to_string(faces) + " mesh faces");
      }
      if (keptFaces != nullptr)
        keptFaces->assign(faces, ChannelFace());
      scratch.flags.Clear();
      const bool flagsRead = DecodeValues(reader, faces, scratch.values,
                                          [&](std::size_t first, std::size_t length, std::uint32_t flags) {
                                            if (keptFaces != nullptr) {
                                              for (std::size_t i = first; i < first + length; ++i)
                                                (*keptFaces)[i].flags = flags;
                                            } else if (normals) {
                                              scratch.flags.Add(first, length, flags);
                                            }
                                          });
      if (!flagsRead || !reader.U8(width))
        return false;
      const std::string prefix = std::string(what) + " face ";
      if (width == 0) {
        // The mesh's own face indices.
        if (!meshNamed.Within(channelPoints))
          return Problem(reader, problem, meshNamed.Past(prefix, channelPoints));
        if (keptFaces != nullptr) {
          for (std::size_t i = 0; i < faces; ++i)
            std::copy(std::begin(mesh->faces[i].index), std::end(mesh->faces[i].index),
                      (*keptFaces)[i].index);
        }
        continue;
      }
      LargestNamed named;
      const auto channelRecords = [&](std::size_t first, std::size_t n) -> ChannelFace* {
        if (keptFaces != nullptr)
          return keptFaces->data() + first;
        scratch.channelFaces.resize(std::max(scratch.channelFaces.size(), n));
        for (std::size_t i = 0; i < n; ++i)
          scratch.channelFaces[i].flags = normals ? scratch.flags.At(first + i) : 0u;
        return scratch.channelFaces.data();
      };
      if (!DecodeIndices<ChannelFace>(reader, faces, width, channelRecords,
                                      [&](const ChannelFace* run, std::size_t n, std::size_t first) {
                                        named.Add(run, n, first, skipped);
                                      })) {
        return false;
      }
      if (!named.Within(channelPoints))
        return Problem(reader, problem, named.Past(prefix, channelPoints));
    }
  }
  return true;
}

// An optional record: one flag byte, then the sized record only when the flag is set, so an absent
// one costs a single byte.
void EncodeRecordField(bool has, const SyncRecord& record, Writer& writer) {
  writer.Bool(has);
  if (has)
    EncodeSizedRecord(record, writer);
}

bool DecodeRecordField(Reader& reader, bool& has, SyncRecord& record) {
  if (!reader.Bool(has))
    return false;
  return !has || DecodeSizedRecord(reader, record);
}

void EncodeNode(const SceneNode& node, Writer& writer) {
  writer.I32(node.parent);
  writer.Text(node.name);
  EncodeRecordField(node.hasRecord, node.record, writer);
  writer.U8(node.object);
  EncodeKeys(node.keys, writer);
  // The object type was written before the keys, and only the part that belongs to it follows. A
  // new type needs a case here and in DecodeNode, and the range check there has to admit it.
  switch (node.object) {
    case kObjectCamera:
      EncodeCamera(node.camera, writer);
      break;
    case kObjectMesh:
      EncodeMesh(node.mesh, writer);
      break;
    case kObjectInstance:
      writer.I32(node.instance->sourceIndex);
      EncodeRecordField(node.instance->hasSourceRecord, node.instance->sourceRecord, writer);
      break;
    default:
      break;
  }
}

bool DecodeNode(Reader& reader, SceneNode& node, std::string& problem, PassScratch* passed) {
  std::uint8_t object = 0;
  if (!reader.I32(node.parent) || !reader.Text(node.name, kMaxTextBytes) ||
      !DecodeRecordField(reader, node.hasRecord, node.record) || !reader.U8(object)) {
    return false;
  }
  if (object > kObjectInstance)
    return Problem(reader, problem, "unknown object type " + std::to_string(object));
  node.object = static_cast<NodeObject>(object);
  if (!DecodeKeys(reader, node.keys))
    return false;
  switch (node.object) {
    case kObjectCamera:
      return DecodeCamera(reader, node.camera);
    case kObjectMesh: {
      node.meshOffset = reader.Consumed();
      const bool decoded = passed != nullptr ? ReadMesh(reader, nullptr, *passed, problem)
                                             : DecodeMesh(reader, node.mesh, problem);
      node.meshLength = reader.Consumed() - node.meshOffset;
      return decoded;
    }
    case kObjectInstance:
      return reader.I32(node.instance->sourceIndex) &&
             DecodeRecordField(reader, node.instance->hasSourceRecord, node.instance->sourceRecord);
    default:
      return true;
  }
}

void EncodeMap(const MaterialMap& map, Writer& writer) {
  writer.Text(map.path);
  writer.U32(map.flags);
  writer.I32(map.type);
  writer.I32(map.projection);
  writer.U32(map.channel);
  writer.U8(map.propertyValues);
  writer.U8(map.propertiesSet);
  EncodeMatrix(map.matrix, writer);
  writer.Bool(map.hasImage);
  if (map.hasImage)
    writer.Bytes(map.image.data(), map.image.size());
}

bool DecodeMap(Reader& reader, MaterialMap& map, bool namesImage) {
  reader.Text(map.path, kMaxTextBytes);
  reader.U32(map.flags);
  reader.I32(map.type);
  reader.I32(map.projection);
  reader.U32(map.channel);
  reader.U8(map.propertyValues);
  reader.U8(map.propertiesSet);
  map.hasImage = false;
  map.image = ImageDigest{};
  if (!DecodeMatrix(reader, map.matrix))
    return false;
  if (!namesImage)
    return true;
  if (!reader.Bool(map.hasImage))
    return false;
  return !map.hasImage || reader.Bytes(map.image.data(), map.image.size());
}

// The next element of a list of count materials, made once its bytes are about to be read: an
// element takes many times the fewest bytes it comes in, so a list made whole from its count
// would grow memory far faster than the bytes arrive. The list grows to as many bytes as
// have arrived of the block, or to twice its size.
template <typename T>
T& AddElement(Reader& reader, std::vector<T>& list, std::size_t count) {
  if (list.size() == list.capacity()) {
    const std::size_t done = list.size();
    // done + 1 matters for the first element, where doubling 0 gives 0. With 8 held, bytes arrived
    // for 3 and a count of 10, the capacity becomes 10: the largest choice is 16, cut to the
    // count.
    GrowFresh(list, static_cast<std::size_t>(std::min<std::uint64_t>(
                        count, std::max<std::uint64_t>({done + 1, 2 * done, reader.Arrived() / sizeof(T)}))));
  }
  // The reference holds until the next call, which may move the list.
  return list.emplace_back();
}

}  // namespace

Matrix IdentityMatrix() {
  Matrix matrix{};
  // Steps of 5 hit 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix; the rest was zeroed above.
  for (int i = 0; i < 16; i += 5)
    matrix[static_cast<std::size_t>(i)] = 1.0f;
  return matrix;
}

// Lends the mesh's lists to a view and encodes that, so both overloads produce the same bytes from
// one piece of code. A UVW channel's mapChannel and a normal channel's smoothingGroups both become
// the view's value.
void EncodeMesh(const Mesh& mesh, Writer& writer) {
  MeshView view;
  view.faceMode = mesh.faceMode;
  view.points = mesh.points;
  view.faces = mesh.faces;
  for (const UvwChannel& channel : mesh.uvwChannels)
    view.uvwChannels.push_back(ChannelView{channel.mapChannel, channel.faces, channel.points});
  for (const NormalChannel& channel : mesh.normalChannels)
    view.normalChannels.push_back(ChannelView{channel.smoothingGroups, channel.faces, channel.vectors});
  EncodeMesh(view, writer);
}

namespace {

// The mesh's bytes, with the summary of its list-th face list (the mesh's, then each channel's)
// from summaryOf(list, faces, values, meshFaces or null).
template <typename SummaryOf>
void EncodeMeshWith(const MeshView& mesh, Writer& writer, SummaryOf summaryOf) {
  std::size_t list = 0;
  writer.I32(mesh.faceMode);
  EncodeList(mesh.points, writer);
  writer.U32(static_cast<std::uint32_t>(mesh.faces.count));
  const ListSummary faces = summaryOf(list++, mesh.faces, 3, nullptr);
  const std::uint8_t width = IndexWidth(faces.largest);
  writer.U8(width);
  EncodeIndices(mesh.faces, width, writer);
  for (std::size_t value = 0; value < 3; ++value)
    EncodeValues(mesh.faces, 3 + value, faces.runs[value], writer);
  for (const std::vector<ChannelView>* channels : {&mesh.uvwChannels, &mesh.normalChannels}) {
    writer.U32(static_cast<std::uint32_t>(channels->size()));
    for (const ChannelView& channel : *channels) {
      writer.U32(channel.value);
      EncodeList(channel.points, writer);
      writer.U32(static_cast<std::uint32_t>(channel.faces.count));
      const ListSummary channelFaces = summaryOf(list++, channel.faces, 1, &mesh.faces);
      EncodeValues(channel.faces, 3, channelFaces.runs[0], writer);
      // Channel faces that name the mesh's own indices (UVs and normals kept per point) take no
      // bytes, as long as the mesh's indices are all within the channel's points.
      if (channelFaces.sameIndices && (mesh.faces.count == 0 || faces.largest < channel.points.count)) {
        writer.U8(0);
      } else {
        const std::uint8_t channelWidth = IndexWidth(channelFaces.largest);
        writer.U8(channelWidth);
        EncodeIndices(channel.faces, channelWidth, writer);
      }
    }
  }
}

// One range of one of a mesh's face lists: the mesh's faces (channel -1) or a channel's.
struct SummaryRange {
  int channel = -1;
  std::size_t from = 0;
  std::size_t to = 0;
  ListSummary summary;
};

template <typename T>
ListView<T> RangeOf(const ListView<T>& list, std::size_t from, std::size_t to) {
  return ListView<T>(static_cast<const std::uint8_t*>(list.data) + from * list.stride, to - from,
                     list.stride);
}

const ChannelView& ChannelAt(const MeshView& mesh, int channel) {
  const std::size_t c = static_cast<std::size_t>(channel);
  return c < mesh.uvwChannels.size() ? mesh.uvwChannels[c] : mesh.normalChannels[c - mesh.uvwChannels.size()];
}

void SummarizeRange(const MeshView& mesh, SummaryRange& range) {
  if (range.channel < 0) {
    range.summary = Summarize(RangeOf(mesh.faces, range.from, range.to), 3, nullptr);
    return;
  }
  const ChannelView& channel = ChannelAt(mesh, range.channel);
  // A channel with another count of faces than the mesh never has the mesh's indices.
  const std::size_t meshTo = std::min(range.to, mesh.faces.count);
  const ListView<Face> meshFaces = RangeOf(mesh.faces, std::min(range.from, meshTo), meshTo);
  range.summary = Summarize(RangeOf(channel.faces, range.from, range.to), 1, &meshFaces);
}

// The summary of a list from those of its ranges, in order: a run that goes on over the border
// of two ranges is one run.
template <typename T>
ListSummary JoinRanges(const ListView<T>& list, std::size_t values, const SummaryRange* ranges,
                       std::size_t count, bool sameCount) {
  ListSummary joined = ranges[0].summary;
  for (std::size_t r = 1; r < count; ++r) {
    const ListSummary& next = ranges[r].summary;
    joined.largest = std::max(joined.largest, next.largest);
    joined.sameIndices = joined.sameIndices && next.sameIndices;
    for (std::size_t v = 0; v < values; ++v) {
      joined.runs[v] += next.runs[v];
      if (WordOf(list, ranges[r].from - 1, 3 + v) == WordOf(list, ranges[r].from, 3 + v))
        --joined.runs[v];
    }
  }
  joined.sameIndices = joined.sameIndices && sameCount;
  return joined;
}

}  // namespace

void SummarizeMesh(const MeshView& mesh, MeshSummary& summary, std::size_t threads,
                   std::size_t facesPerRange) {
  threads = std::max<std::size_t>(1, threads);
  const std::size_t channels = mesh.uvwChannels.size() + mesh.normalChannels.size();
  std::vector<SummaryRange> ranges;
  for (int list = -1; list < static_cast<int>(channels); ++list) {
    const std::size_t count = list < 0 ? mesh.faces.count : ChannelAt(mesh, list).faces.count;
    const std::size_t parts =
        std::max<std::size_t>(1, std::min(threads, count / std::max<std::size_t>(1, facesPerRange)));
    for (std::size_t p = 0; p < parts; ++p) {
      SummaryRange range;
      range.channel = list;
      range.from = count * p / parts;
      range.to = count * (p + 1) / parts;
      ranges.push_back(range);
    }
  }
  // Thread t takes ranges t, t + threads, ...; the calling thread is the first.
  const std::size_t helpers = std::min(threads, ranges.size()) - 1;
  const auto work = [&](std::size_t first, std::size_t step) {
    for (std::size_t r = first; r < ranges.size(); r += step)
      SummarizeRange(mesh, ranges[r]);
  };
  std::vector<std::thread> started;
  std::size_t step = helpers + 1;
  try {
    for (std::size_t t = 1; t <= helpers; ++t)
      started.emplace_back(work, t, step);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the calling thread takes the ranges none of them took.
    for (std::size_t t = started.size() + 1; t <= helpers; ++t)
      work(t, step);
  }
  work(0, step);
  for (std::thread& thread : started)
    thread.join();

  summary.lists.clear();
  std::size_t at = 0;
  for (int list = -1; list < static_cast<int>(channels); ++list) {
    std::size_t end = at;
    while (end < ranges.size() && ranges[end].channel == list)
      ++end;
    if (list < 0) {
      summary.lists.push_back(JoinRanges(mesh.faces, 3, &ranges[at], end - at, true));
    } else {
      const ListView<ChannelFace>& faces = ChannelAt(mesh, list).faces;
      summary.lists.push_back(JoinRanges(faces, 1, &ranges[at], end - at, faces.count == mesh.faces.count));
    }
    at = end;
  }
  summary.known = true;
}

void EncodeMesh(const MeshView& mesh, Writer& writer) {
  EncodeMeshWith(mesh, writer,
                 [](std::size_t, const auto& list, std::size_t values, const ListView<Face>* meshFaces) {
                   return Summarize(list, values, meshFaces);
                 });
}

void EncodeMesh(const MeshView& mesh, Writer& writer, MeshSummary& summary) {
  if (!summary.known)
    summary.lists.clear();
  EncodeMeshWith(
      mesh, writer,
      [&](std::size_t list, const auto& faces, std::size_t values, const ListView<Face>* meshFaces) {
        if (summary.known && list < summary.lists.size())
          return summary.lists[list];
        const ListSummary made = Summarize(faces, values, meshFaces);
        if (!summary.known)
          summary.lists.push_back(made);
        return made;
      });
  summary.known = true;
}

bool DecodeMesh(Reader& reader, Mesh& mesh, std::string& problem) {
  PassScratch scratch;
  return ReadMesh(reader, &mesh, scratch, problem);
}

void EncodeCamera(const Camera& camera, Writer& writer) {
  writer.I32(camera.projection);
  writer.F64(camera.fov);
  writer.F64(camera.nearClip);
  writer.F64(camera.farClip);
  writer.F64(camera.focusDistance);
}

bool DecodeCamera(Reader& reader, Camera& camera) {
  reader.I32(camera.projection);
  reader.F64(camera.fov);
  reader.F64(camera.nearClip);
  reader.F64(camera.farClip);
  reader.F64(camera.focusDistance);
  return !reader.Failed();
}

void EncodeKeys(const std::vector<MatrixKey>& keys, Writer& writer) {
  writer.U32(static_cast<std::uint32_t>(keys.size()));
  for (const MatrixKey& key : keys) {
    writer.I32(key.time);
    EncodeMatrix(key.matrix, writer);
  }
}

// Keys have a fixed size of 68 bytes, a time and 16 floats. They are kept in the order sent; times
// are not compared.
bool DecodeKeys(Reader& reader, std::vector<MatrixKey>& keys) {
  std::uint32_t count = 0;
  if (!reader.Count(count, kKeyBytes, kMaxElements))
    return false;
  keys.resize(count);
  for (MatrixKey& key : keys) {
    if (!reader.I32(key.time) || !DecodeMatrix(reader, key.matrix))
      return false;
  }
  return true;
}

void EncodeMaterial(const Material& material, Writer& writer) {
  writer.U32(material.materialId);
  writer.Text(material.name);
  writer.U32(material.diffuse);
  writer.U32(material.ambient);
  writer.U32(material.specular);
  writer.F32(material.specularFactor);
  writer.F32(material.reflection);
  writer.F32(material.refraction);
  writer.F32(material.transparency);
  writer.F32(material.smoothAngle);
  writer.Bool(material.hasSubstitution);
  // The text is present only behind a set flag, so a substitution that is set but empty stays
  // distinct from none.
  if (material.hasSubstitution)
    writer.Text(material.substitution);
  EncodeRecordField(material.hasRecord, material.record, writer);
  writer.U32(static_cast<std::uint32_t>(material.maps.size()));
  for (const MaterialMap& map : material.maps)
    EncodeMap(map, writer);
}

bool DecodeMaterial(Reader& reader, Material& material, std::string& problem, bool mapsNameImages) {
  (void)problem;
  reader.U32(material.materialId);
  reader.Text(material.name, kMaxTextBytes);
  reader.U32(material.diffuse);
  reader.U32(material.ambient);
  reader.U32(material.specular);
  reader.F32(material.specularFactor);
  reader.F32(material.reflection);
  reader.F32(material.refraction);
  reader.F32(material.transparency);
  reader.F32(material.smoothAngle);
  if (!reader.Bool(material.hasSubstitution))
    return false;
  if (material.hasSubstitution && !reader.Text(material.substitution, kMaxTextBytes))
    return false;
  if (!DecodeRecordField(reader, material.hasRecord, material.record))
    return false;
  std::uint32_t count = 0;
  if (!reader.Count(count, mapsNameImages ? kMinMapBytes : kMinMapBytes - 1, kMaxElements))
    return false;
  material.maps.resize(count);
  for (MaterialMap& map : material.maps) {
    if (!DecodeMap(reader, map, mapsNameImages))
      return false;
  }
  return true;
}

void EncodeScene(const SceneModel& scene, Writer& writer) {
  writer.Text(scene.fileName);
  writer.I32(scene.unit);
  writer.F64(scene.scale);
  writer.U32(static_cast<std::uint32_t>(scene.nodes.size()));
  for (const SceneNode& node : scene.nodes)
    EncodeNode(node, writer);
  writer.U32(static_cast<std::uint32_t>(scene.materials.size()));
  for (const Material& material : scene.materials)
    EncodeMaterial(material, writer);
}

bool DecodeScene(const std::uint8_t* bytes, std::size_t size, SceneModel& scene, std::string& problem) {
  Reader reader(bytes, size);
  return DecodeScene(reader, scene, problem);
}

// Runs the real encoder into a counting writer, so the size cannot drift from what EncodeScene
// writes. It costs a walk over the whole scene.
std::uint64_t EncodedSceneSize(const SceneModel& scene) {
  Writer counter = Writer::Counter();
  EncodeScene(scene, counter);
  return counter.Size();
}

bool DecodeScene(Reader& reader, SceneModel& scene, std::string& problem) {
  return DecodeScene(reader, scene, problem, MeshLists::kKept);
}

bool DecodeScene(Reader& reader, SceneModel& scene, std::string& problem, MeshLists lists) {
  problem.clear();
  PassScratch scratch;
  PassScratch* const passed = lists == MeshLists::kChecked ? &scratch : nullptr;
  std::uint32_t count = 0;
  if (!reader.Text(scene.fileName, kMaxTextBytes) || !reader.I32(scene.unit) || !reader.F64(scene.scale) ||
      !reader.ListCount(count, kMinNodeBytes, kMaxElements)) {
    if (problem.empty())
      problem = "truncated scene header";
    return false;
  }
  scene.nodes.clear();
  for (std::size_t i = 0; i < count; ++i) {
    SceneNode& node = scene.nodes.emplace_back();
    if (!DecodeNode(reader, node, problem, passed)) {
      problem = "node " + std::to_string(i) + ": " + (problem.empty() ? "truncated or malformed" : problem);
      return false;
    }
    if (node.parent < -1 || node.parent >= static_cast<std::int64_t>(i)) {
      problem = "node " + std::to_string(i) + ": parent index " + std::to_string(node.parent) +
                " is no earlier node";
      return false;
    }
    if (node.object == kObjectInstance &&
        (node.instance->sourceIndex < -1 || node.instance->sourceIndex >= static_cast<std::int64_t>(count) ||
         node.instance->sourceIndex == static_cast<std::int64_t>(i))) {
      problem = "node " + std::to_string(i) + ": instance source index " +
                std::to_string(node.instance->sourceIndex) + " outside the node list";
      return false;
    }
  }
  if (!reader.ListCount(count, kMinMaterialBytes, kMaxElements)) {
    problem = "truncated material count";
    return false;
  }
  scene.materials.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (!DecodeMaterial(reader, AddElement(reader, scene.materials, count), problem)) {
      problem =
          "material " + std::to_string(i) + ": " + (problem.empty() ? "truncated or malformed" : problem);
      return false;
    }
  }
  if (!reader.AtEnd()) {
    problem = std::to_string(reader.Left()) + " bytes after the scene";
    return false;
  }
  return true;
}

}  // namespace rzwire
