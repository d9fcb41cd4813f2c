// The host's document: what hostsim describes to the library. A scene is built by a reader (the
// demo scene, an OBJ file) and then given its GUIDs and modified times by FinishScene.
#ifndef HOSTSIM_HOSTSCENE_H
#define HOSTSIM_HOSTSCENE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

using Vector3 = std::array<float, 3>;
// 16 floats in the order the library takes them; 0, 5, 10, 15 form the diagonal and 12, 13, 14
// hold the translation.
using Matrix = std::array<float, 16>;

Matrix IdentityMatrix();
Matrix TranslationMatrix(float x, float y, float z);
// Rotation about the vertical (z) axis by `degrees`, then uniform scale, then translation.
Matrix PlacementMatrix(float x, float y, float z, float degrees, float scale);
bool IsIdentity(const Matrix& matrix);

// One mesh of an object, as one StartMesh call and what follows it.
struct Mesh {
  struct Face {
    std::uint32_t v0, v1, v2;
    std::uint32_t materialId;
  };
  struct UVFace {
    float u0, v0, u1, v1, u2, v2;
  };
  std::vector<Vector3> vertices;
  std::vector<Vector3> normals;  // empty, or one per vertex
  std::vector<Face> faces;
  std::vector<UVFace> uvFaces;  // empty, or one per face
};

struct Layer {
  std::string key;  // unique within the scene; names the GUID
  std::string name;
  int parent = -1;  // index of the parent layer, -1 at the root; parents come first
  std::string guid;
  std::uint64_t time = 0;
};

struct Material {
  std::string key;
  std::string name;
  std::uint32_t id = 0;                                                             // what faces name
  std::uint32_t diffuse = 0xFFC0C0C0, ambient = 0xFF000000, specular = 0xFFFFFFFF;  // 0xAARRGGBB
  double reflection = 0, refraction = 0, transparency = 0;
  std::string texturePath;  // host path of a diffuse image, empty for none
  // Takes the mesh's texture coordinates to the image's, laid out as a node's matrix: u' = m[0] u +
  // m[4] v + m[12], v' = m[1] u + m[5] v + m[13], with v up (the image's bottom row at v = 0).
  Matrix textureMatrix = IdentityMatrix();
  std::string substituteKey;  // names the substitute's GUID, empty for none
  bool substituteModulate = false;
  std::uint32_t substituteColour = 0;
  std::string guid;
  std::uint64_t time = 0;
};

struct Object {
  std::string key;
  std::string name;
  int layer = 0;  // index of its layer
  std::vector<Mesh> meshes;
  Matrix matrix = IdentityMatrix();
  bool twoSided = false;
  // Each face carries its material on its back as well: both sides are drawn, as OBJ viewers draw
  // them.
  bool backMaterials = false;
  int instanceOf = -1;  // for an instance: index of the object it shows; it has no meshes
  std::string guid;
  std::uint64_t time = 0;

  bool IsInstance() const { return instanceOf >= 0; }
  std::size_t TriangleCount() const;
  std::size_t VertexCount() const;
};

struct View {
  std::string key;
  std::string name;
  Matrix matrix = IdentityMatrix();
  std::string guid;
  std::uint64_t time = 0;
};

struct Scene {
  std::string title;         // for messages: "demo scene", the OBJ file name
  std::string documentPath;  // host path of the document
  std::string documentKey;   // names the document GUID unless one is given
  std::vector<Layer> layers;
  std::vector<Material> materials;
  std::vector<Object> objects;
  bool hasView = false;
  View view;
  std::uint64_t documentTime = 0;

  // The layer's names from the root down, joined with " > ".
  std::string LayerPath(int layer) const;
  std::size_t TextureCount() const;
};

// Gives every layer, material, object and the view its GUID (from its key, with `keyPrefix`) and
// its modified time (from its content), and the document its time.
void FinishScene(Scene& scene, const std::string& keyPrefix);

// Problems that would make the library refuse the scene, as messages; empty when consistent.
std::vector<std::string> CheckScene(const Scene& scene);

}  // namespace hostsim

#endif  // HOSTSIM_HOSTSCENE_H
