/*
 * Gives a filled scene its identities and times, and checks that its parts fit together. Layers,
 * materials, objects and the view refer to one another by index or id, while their GUIDs come from
 * keys. FinishScene derives each part's GUID from its key and its time from a hash of its content,
 * so an edit shows up as a new time under the same GUID. CheckScene compares those GUIDs and so
 * belongs after FinishScene.
 */
#include "hostscene.h"

#include "hosttext.h"

#include <cmath>
#include <set>

namespace hostsim {

Matrix IdentityMatrix() {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix TranslationMatrix(float x, float y, float z) {
  Matrix m = IdentityMatrix();
  // The offset sits in elements 12 to 14, the fourth row, so points are row vectors multiplied
  // from the left.
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// Scales, turns about the z axis, then moves. With 90 degrees and scale 2, c is about 0 and s is
// 2, so the point (1, 0, 0) lands at (x, y + 2, z).
Matrix PlacementMatrix(float x, float y, float z, float degrees, float scale) {
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  const float c = static_cast<float>(std::cos(radians)) * scale;
  const float s = static_cast<float>(std::sin(radians)) * scale;
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, scale, 0, x, y, z, 1};
}

// An exact comparison: a turn by 360 degrees leaves a tiny sine behind and does not count as
// identity.
bool IsIdentity(const Matrix& matrix) {
  return matrix == IdentityMatrix();
}

// Counts the object's own meshes only; those of the object an instance shows are not added.
std::size_t Object::TriangleCount() const {
  std::size_t count = 0;
  for (const Mesh& mesh : meshes)
    count += mesh.faces.size();
  return count;
}

std::size_t Object::VertexCount() const {
  std::size_t count = 0;
  for (const Mesh& mesh : meshes)
    count += mesh.vertices.size();
  return count;
}

std::string Scene::LayerPath(int layer) const {
  std::string path;
  // Climbs from the layer to its root, putting each name in front, as in "A > B > C". A negative
  // index gives an empty path. The parents must not form a circle, or the loop would not end.
  for (int i = layer; i >= 0; i = layers[i].parent)
    path = path.empty() ? layers[i].name : layers[i].name + " > " + path;
  return path;
}

// Counts materials with a texture, so an image used by two of them counts twice.
std::size_t Scene::TextureCount() const {
  std::size_t count = 0;
  for (const Material& material : materials)
    count += material.texturePath.empty() ? 0 : 1;
  return count;
}

namespace {

// The length goes in first, so that moving items between neighbouring vectors changes the hash.
// The elements are hashed as raw bytes, so T must be plain data without pointers or padding.
template <typename T>
std::uint64_t HashVector(const std::vector<T>& values, std::uint64_t seed) {
  const std::uint64_t size = values.size();
  seed = Hash(&size, sizeof size, seed);
  return values.empty() ? seed : Hash(values.data(), values.size() * sizeof(T), seed);
}

std::uint64_t HashValue(double value, std::uint64_t seed) {
  return Hash(&value, sizeof value, seed);
}
std::uint64_t HashValue(std::uint64_t value, std::uint64_t seed) {
  return Hash(&value, sizeof value, seed);
}

// Layer and shown object enter by key, so a shifted index alone changes nothing. An instance does
// not take in the meshes it shows, and its time stays when they change. The layer index must be
// valid here.
std::uint64_t ObjectContentHash(const Scene& scene, const Object& object) {
  std::uint64_t h = Hash(object.name);
  h = Hash(scene.layers[object.layer].key, h);
  h = Hash(object.IsInstance() ? scene.objects[object.instanceOf].key : std::string(), h);
  h = Hash(object.matrix.data(), sizeof(float) * object.matrix.size(), h);
  // Both flags share one number: twoSided is bit 0 and backMaterials bit 1, so both set give 3.
  h = HashValue(
      static_cast<std::uint64_t>(object.twoSided) | static_cast<std::uint64_t>(object.backMaterials) << 1, h);
  for (const Mesh& mesh : object.meshes) {
    h = HashVector(mesh.vertices, h);
    h = HashVector(mesh.normals, h);
    h = HashVector(mesh.faces, h);
    h = HashVector(mesh.uvFaces, h);
  }
  return h;
}

std::uint64_t MaterialContentHash(const Material& m) {
  std::uint64_t h = Hash(m.name);
  h = HashValue(static_cast<std::uint64_t>(m.id), h);
  // One colour fills the upper half and the other the lower, so swapping the two changes the hash.
  h = HashValue((std::uint64_t{m.diffuse} << 32) | m.ambient, h);
  h = HashValue((std::uint64_t{m.specular} << 32) | m.substituteColour, h);
  h = HashValue(m.reflection, h);
  h = HashValue(m.refraction, h);
  h = HashValue(m.transparency, h);
  h = Hash(m.texturePath, h);
  h = Hash(m.textureMatrix.data(), sizeof(float) * m.textureMatrix.size(), h);
  h = Hash(m.substituteKey, h);
  return HashValue(static_cast<std::uint64_t>(m.substituteModulate), h);
}

}  // namespace

// Renaming an object keeps its GUID but changes its time. The kind in front of the key keeps a
// layer and a material with equal keys apart.
void FinishScene(Scene& scene, const std::string& keyPrefix) {
  std::uint64_t document = Hash(scene.documentPath);
  for (Layer& layer : scene.layers) {
    layer.guid = GuidFromKey(keyPrefix + "layer:" + layer.key);
    std::uint64_t h =
        Hash(layer.name, Hash(layer.parent >= 0 ? scene.layers[layer.parent].key : std::string()));
    layer.time = TimeFromHash(h);
    // Each time is chained into the document's hash in list order, so reordering the parts changes
    // the document time too.
    document = HashValue(layer.time, document);
  }
  for (Material& material : scene.materials) {
    material.guid = GuidFromKey(keyPrefix + "material:" + material.key);
    material.time = TimeFromHash(MaterialContentHash(material));
    document = HashValue(material.time, document);
  }
  for (Object& object : scene.objects) {
    object.guid = GuidFromKey(keyPrefix + "object:" + object.key);
    object.time = TimeFromHash(ObjectContentHash(scene, object));
    document = HashValue(object.time, document);
  }
  // The view's time is not chained in, so moving the view leaves the document time as it was.
  if (scene.hasView) {
    scene.view.guid = GuidFromKey(keyPrefix + "view:" + scene.view.key);
    scene.view.time = TimeFromHash(Hash(scene.view.matrix.data(), sizeof(float) * 16, Hash(scene.view.name)));
  }
  scene.documentTime = TimeFromHash(document);
}

std::vector<std::string> CheckScene(const Scene& scene) {
  std::vector<std::string> problems;
  std::set<std::string> guids;
  std::set<std::uint32_t> materialIds;
  const auto unique = [&](const std::string& guid, const std::string& what) {
    if (!guids.insert(guid).second)
      problems.push_back(what + ": its GUID " + guid + " is not unique");
  };
  for (std::size_t i = 0; i < scene.layers.size(); ++i) {
    const Layer& layer = scene.layers[i];
    unique(layer.guid, "layer \"" + layer.name + "\"");
    // A parent must stand earlier in the list, which also rules out circles; a negative parent
    // marks a root and passes.
    if (layer.parent >= static_cast<int>(i))
      problems.push_back("layer \"" + layer.name + "\" comes before its parent");
  }
  for (const Material& material : scene.materials) {
    unique(material.guid, "material \"" + material.name + "\"");
    // The ids are gathered here, before the objects, because the triangles below are checked
    // against the full set.
    if (!materialIds.insert(material.id).second)
      problems.push_back("material \"" + material.name + "\": its id is not unique");
  }
  for (const Object& object : scene.objects) {
    const std::string what = "object \"" + object.name + "\"";
    unique(object.guid, what);
    if (object.layer < 0 || object.layer >= static_cast<int>(scene.layers.size()))
      problems.push_back(what + " is on no layer");
    if (object.IsInstance()) {
      // The range test comes first, since the second test uses the index.
      if (object.instanceOf >= static_cast<int>(scene.objects.size()) ||
          scene.objects[object.instanceOf].IsInstance())
        problems.push_back(what + " shows no object of its own");
      continue;
    }
    for (const Mesh& mesh : object.meshes) {
      if (!mesh.normals.empty() && mesh.normals.size() != mesh.vertices.size())
        problems.push_back(what + " has normals that do not match its vertices");
      if (!mesh.uvFaces.empty() && mesh.uvFaces.size() != mesh.faces.size())
        problems.push_back(what + " has UV triangles that do not match its triangles");
      for (const Mesh::Face& face : mesh.faces) {
        // With 4 vertices the indices 0 to 3 are valid. The break limits a mesh to one such
        // report, and the next mesh is still checked.
        if (face.v0 >= mesh.vertices.size() || face.v1 >= mesh.vertices.size() ||
            face.v2 >= mesh.vertices.size()) {
          problems.push_back(what + " has a triangle outside its vertices");
          break;
        }
        if (materialIds.count(face.materialId) == 0) {
          problems.push_back(what + " names material id " + std::to_string(face.materialId) +
                             ", which is unknown");
          break;
        }
      }
    }
  }
  return problems;
}

}  // namespace hostsim
