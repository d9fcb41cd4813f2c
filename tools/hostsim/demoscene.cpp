/*
 * Builds a small scene in code, so that a run needs no model file. MeshMaker collects vertices and
 * triangles for the shape functions, whose meshes BuildDemoScene hangs on objects, which in turn
 * refer to layers and to a shared tree definition by index. The order matters: a parent layer
 * comes before its children, the definition before its instances, and the texture file is written
 * before a material points to it. An optional edit is applied last, when all objects exist. The
 * inputs are fixed, so two runs differ only by the paths and the edit asked for.
 */
#include "demoscene.h"

#include "hosttext.h"

#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace hostsim {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Material ids of the demo scene.
enum : std::uint32_t { kConcrete, kRoofTiles, kGlass, kGrass, kBark, kLeaves, kChrome };

struct Uv {
  float u, v;
};

// Builds one mesh vertex by vertex; every vertex carries its normal and UV, and each triangle's
// UV triangle is taken from its corners.
class MeshMaker {
 public:
  // The three arrays grow together, so one index serves position, normal and UV. A corner shared
  // by faces with different normals therefore has to be added once per face.
  std::uint32_t Vertex(const Vector3& p, const Vector3& n, Uv uv) {
    mesh_.vertices.push_back(p);
    mesh_.normals.push_back(n);
    uvs_.push_back(uv);
    return static_cast<std::uint32_t>(mesh_.vertices.size() - 1);
  }
  // The corners must have been added already, because their UVs are looked up here and copied into
  // the face's own UV triangle.
  void Triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t material) {
    mesh_.faces.push_back({a, b, c, material});
    mesh_.uvFaces.push_back({uvs_[a].u, uvs_[a].v, uvs_[b].u, uvs_[b].v, uvs_[c].u, uvs_[c].v});
  }
  // A flat quad a-b-c-d, counter-clockwise seen from the side its normal points to.
  void Quad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, std::uint32_t material,
            float uScale = 1, float vScale = 1) {
    // The normal comes from the first three corners alone, so d has to lie in their plane for the
    // shading to fit.
    const Vector3 n = Normal(a, b, c);
    // The four corners get consecutive indices from i on; the two triangles below share the
    // diagonal from a to c.
    const std::uint32_t i = Vertex(a, n, {0, 0});
    Vertex(b, n, {uScale, 0});
    Vertex(c, n, {uScale, vScale});
    Vertex(d, n, {0, vScale});
    Triangle(i, i + 1, i + 2, material);
    Triangle(i, i + 2, i + 3, material);
  }
  void FlatTriangle(const Vector3& a, const Vector3& b, const Vector3& c, std::uint32_t material) {
    const Vector3 n = Normal(a, b, c);
    const std::uint32_t i = Vertex(a, n, {0, 0});
    Vertex(b, n, {1, 0});
    Vertex(c, n, {0.5f, 1});
    Triangle(i, i + 1, i + 2, material);
  }
  // Moves the mesh out, so it is the last call on a maker.
  Mesh Take() { return std::move(mesh_); }

  // The normalised cross product of the edges a-b and a-c. Corners (0,0,0), (1,0,0), (0,1,0) give
  // (0,0,1): counter-clockwise order faces the viewer. Corners on one line would give length 0 and
  // a division by zero.
  static Vector3 Normal(const Vector3& a, const Vector3& b, const Vector3& c) {
    const Vector3 e{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vector3 f{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    Vector3 n{e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& x : n)
      x /= length;
    return n;
  }

 private:
  Mesh mesh_;
  std::vector<Uv> uvs_;
};

// Each side has its own four corners to keep the edges sharp: 24 vertices and 12 triangles. The
// corner order of each quad makes its normal point outwards, so swapping two corners would turn
// that side inside out.
Mesh Box(const Vector3& lo, const Vector3& hi, std::uint32_t material) {
  MeshMaker m;
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  m.Quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, material);  // bottom
  m.Quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, material);  // top
  m.Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, material);  // front (-y)
  m.Quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, material);  // right (+x)
  m.Quad({x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, material);  // back (+y)
  m.Quad({x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, material);  // left (-x)
  return m.Take();
}

// A gable roof over the rectangle lo-hi at height lo[2], its ridge along x at height `ridge`.
Mesh GableRoof(const Vector3& lo, const Vector3& hi, float ridge, std::uint32_t material) {
  // Two slopes and two gable triangles, with no face underneath. Both slopes start at the eaves,
  // so the texture's v runs from 0 there to 2 at the ridge.
  MeshMaker m;
  const float x0 = lo[0], y0 = lo[1], x1 = hi[0], y1 = hi[1], z = lo[2], ym = (y0 + y1) / 2;
  m.Quad({x0, y0, z}, {x1, y0, z}, {x1, ym, ridge}, {x0, ym, ridge}, material, 4, 2);
  m.Quad({x1, y1, z}, {x0, y1, z}, {x0, ym, ridge}, {x1, ym, ridge}, material, 4, 2);
  m.FlatTriangle({x0, y1, z}, {x0, y0, z}, {x0, ym, ridge}, material);
  m.FlatTriangle({x1, y0, z}, {x1, y1, z}, {x1, ym, ridge}, material);
  return m.Take();
}

// A cylinder (topRadius == radius) or a cone (topRadius 0) standing on z0, with smooth sides and a
// flat bottom.
Mesh Turned(float radius, float topRadius, float z0, float height, int segments, std::uint32_t material) {
  MeshMaker m;
  // The side normal leans upwards as the wall leans inwards. Radius 1.6 to 0 over height 4 gives
  // slope 0.4, so the normal's z is 0.4 / sqrt(1.16), about 0.37; for a cylinder it is 0.
  const float slope = (radius - topRadius) / height;
  // Runs to i == segments on purpose: the seam gets a second pair of vertices at the same place
  // with u = 1 instead of 0. Joining the last segment to the first pair would squeeze the whole
  // texture backwards into it.
  for (int i = 0; i <= segments; ++i) {
    const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
    const float c = std::cos(a), s = std::sin(a);
    const float k = 1 / std::sqrt(1 + slope * slope);
    const Vector3 n{c * k, s * k, slope * k};
    const float u = static_cast<float>(i) / static_cast<float>(segments);
    m.Vertex({radius * c, radius * s, z0}, n, {u, 0});
    m.Vertex({topRadius * c, topRadius * s, z0 + height}, n, {u, 1});
  }
  for (int i = 0; i < segments; ++i) {
    // Each step added a bottom and a top vertex, so segment i has its bottom at 2i and its top at
    // 2i + 1, and the next pair follows at b + 2 and b + 3.
    const auto b = static_cast<std::uint32_t>(2 * i);
    m.Triangle(b, b + 2, b + 3, material);
    m.Triangle(b, b + 3, b + 1, material);
  }
  // The bottom repeats the rim's positions with a normal pointing down; reusing the side vertices
  // would shade the edge as if it were round.
  const std::uint32_t centre = m.Vertex({0, 0, z0}, {0, 0, -1}, {0.5f, 0.5f});
  const auto first = centre + 1;
  for (int i = 0; i <= segments; ++i) {
    const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
    m.Vertex({radius * std::cos(a), radius * std::sin(a), z0}, {0, 0, -1},
             {0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)});
  }
  for (int i = 0; i < segments; ++i) {
    const auto b = first + static_cast<std::uint32_t>(i);
    // The rim runs counter-clockwise seen from above, so taking b + 1 before b makes the triangle
    // face down.
    m.Triangle(centre, b + 1, b, material);
  }
  return m.Take();
}

// Rows of vertices run from the pole at +z to the one at -z. The unit direction n serves as the
// normal and, times the radius, as the position. Each row repeats its first vertex at the end for
// the texture seam: 12 rings and 24 segments give 13 * 25 = 325 vertices.
Mesh Sphere(float radius, int rings, int segments, std::uint32_t material) {
  MeshMaker m;
  for (int r = 0; r <= rings; ++r) {
    const float polar = kPi * static_cast<float>(r) / static_cast<float>(rings);
    for (int s = 0; s <= segments; ++s) {
      const float azimuth = 2 * kPi * static_cast<float>(s) / static_cast<float>(segments);
      const Vector3 n{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                      std::cos(polar)};
      m.Vertex({radius * n[0], radius * n[1], radius * n[2]}, n,
               {static_cast<float>(s) / static_cast<float>(segments),
                1 - static_cast<float>(r) / static_cast<float>(rings)});
    }
  }
  const auto row = static_cast<std::uint32_t>(segments + 1);
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const auto a = static_cast<std::uint32_t>(r) * row + static_cast<std::uint32_t>(s);
      // At a pole a whole row falls on one point, so one of the two triangles of each cell would
      // have no area. Leaving it out in the first and last ring gives 2 * 24 * 11 = 528 triangles
      // for 12 rings and 24 segments.
      if (r != 0)
        m.Triangle(a, a + row, a + 1, material);
      if (r != rings - 1)
        m.Triangle(a + 1, a + row, a + row + 1, material);
    }
  }
  return m.Take();
}

// `half` is half the side length and `tiles` the number of texture repeats along it: 20 and 8 give
// a side of 40 with one repeat every 5 units.
Mesh Plane(float half, float tiles, std::uint32_t material) {
  MeshMaker m;
  m.Quad({-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}, material, tiles, tiles);
  return m.Take();
}

// A camera at `eye` looking at `target`, z up: its transform to the scene, the camera looking
// along its own -z axis.
Matrix LookAt(const Vector3& eye, const Vector3& target) {
  // Points away from the target, because the camera looks along its -z axis. The eye must differ
  // from the target, or the length is 0.
  Vector3 back{eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  const auto normalise = [](Vector3& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (float& x : v)
      x /= length;
  };
  normalise(back);
  // This is zero when the eye is straight above or below the target, so such a view cannot be
  // built here.
  Vector3 right{-back[1], back[0], 0};  // up (0, 0, 1) x back
  normalise(right);
  // The cross product of two perpendicular unit vectors already has length 1 and needs no
  // normalising.
  const Vector3 up{back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                   back[0] * right[1] - back[1] * right[0]};
  // One axis per group of four and the position in the last group, so elements 12 to 14 hold the
  // translation; ChangeObject relies on that layout.
  return {right[0], right[1], right[2], 0, up[0],  up[1],  up[2],  0,
          back[0],  back[1],  back[2],  0, eye[0], eye[1], eye[2], 1};
}

// `parent` is the index of a layer added earlier, or negative for the top level. The key is the
// path of names, such as "Site/Ground", so equal names under different parents stay apart.
int AddLayer(Scene& scene, const std::string& name, int parent) {
  Layer layer;
  layer.key = parent >= 0 ? scene.layers[parent].key + "/" + name : name;
  layer.name = name;
  layer.parent = parent;
  scene.layers.push_back(layer);
  return static_cast<int>(scene.layers.size() - 1);
}

// The id is the number that the mesh faces carry as their material. The reference points into
// scene.materials, so callers finish with it before they add another.
Material& AddMaterial(Scene& scene, std::uint32_t id, const std::string& name, std::uint32_t diffuse) {
  Material material;
  material.key = name;
  material.name = name;
  material.id = id;
  material.diffuse = diffuse;
  // A quarter of each colour channel: the mask drops the bits that the shift pushes into the
  // neighbouring channel. 0xFFA7A39B becomes 0xFF292826.
  material.ambient = 0xFF000000 | ((diffuse >> 2) & 0x3F3F3F);
  material.specular = 0xFF404040;
  scene.materials.push_back(material);
  return scene.materials.back();
}

Object& AddObject(Scene& scene, const std::string& name, int layer) {
  Object object;
  object.key = name;
  object.name = name;
  object.layer = layer;
  scene.objects.push_back(object);
  return scene.objects.back();
}

// The edit that --change-demo-object makes: geometry grows by a quarter in height; an instance
// moves instead.
void ChangeObject(Object& object) {
  if (object.IsInstance()) {
    // Element 12 is the x translation, so the instance shifts by 2 units while the definition it
    // shares stays as it is.
    object.matrix[12] += 2.0f;
    return;
  }
  // Scales from the object's own z = 0, so what stands there keeps its foot: the tower's top goes
  // from 12 to 15.
  for (Mesh& mesh : object.meshes) {
    for (Vector3& v : mesh.vertices)
      v[2] *= 1.25f;
  }
}

}  // namespace

bool WriteDemoTexture(const std::filesystem::path& file, int size, std::string& error) {
  // Grass: two greens in checks of 8 pixels, with a little grain so that it reads as a texture.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 3);
  // A fixed start value gives the same grain, and so the same pixels, on each run.
  std::uint32_t grain = 12345;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      grain = grain * 1103515245u + 12345u;
      // Takes the upper bits, as the low bits of such a generator repeat quickly. The range 0 to
      // 23 keeps the brightest green at 160 + 23 = 183, well inside a byte.
      const int noise = static_cast<int>((grain >> 16) % 24);
      // Pixel (9, 3) lies in check (1, 0), an odd sum, and so gets the dark green.
      const bool light = ((x / 8) + (y / 8)) % 2 == 0;
      unsigned char* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 3];
      p[0] = static_cast<unsigned char>((light ? 92 : 60) + noise / 2);
      p[1] = static_cast<unsigned char>((light ? 160 : 118) + noise);
      p[2] = static_cast<unsigned char>((light ? 64 : 44) + noise / 3);
    }
  }
  std::vector<unsigned char> png;
  // The encoder hands its output to this callback, which appends it to the vector passed as
  // context. It captures nothing, since it has to convert to a plain function pointer.
  const auto append = [](void* context, void* data, int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
  };
  if (stbi_write_png_to_func(append, &png, size, size, 3, pixels.data(), size * 3) == 0) {
    error = "cannot encode the demo texture";
    return false;
  }
  // The result is not examined here: if the folder is missing afterwards, the write below fails
  // and reports it.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Closing flushes the buffer, so the check that follows also sees an error in the last bytes.
  out.close();
  if (!out) {
    error = "cannot write the demo texture " + PathToUtf8(file);
    return false;
  }
  return true;
}

bool BuildDemoScene(const std::filesystem::path& documentPath, const std::filesystem::path& textureFolder,
                    const std::string& changeObject, Scene& scene, std::string& error) {
  // Whatever the caller's scene held is dropped. After a failure it contains what was built up to
  // that point.
  scene = Scene();
  scene.title = "demo scene";
  scene.documentPath = HostPath(documentPath);
  scene.documentKey = "hostsim demo document";

  const int site = AddLayer(scene, "Site", -1);
  const int ground = AddLayer(scene, "Ground", site);
  const int buildings = AddLayer(scene, "Buildings", site);
  const int trees = AddLayer(scene, "Trees", site);
  const int definitions = AddLayer(scene, "Block definitions", -1);

  AddMaterial(scene, kConcrete, "Concrete", 0xFFA7A39B);
  AddMaterial(scene, kRoofTiles, "Roof tiles", 0xFFB03A2E);
  Material& glass = AddMaterial(scene, kGlass, "Glass", 0xFF8FB8D0);
  glass.transparency = 0.6;
  glass.reflection = 0.3;
  glass.refraction = 1.5;
  Material& grass = AddMaterial(scene, kGrass, "Grass", 0xFF4C8C3C);
  const std::filesystem::path image = textureFolder / "hostsim-demo-grass.png";
  if (!WriteDemoTexture(image, 64, error))
    return false;
  grass.texturePath = HostPath(image);
  AddMaterial(scene, kBark, "Bark", 0xFF6B4A2B);
  AddMaterial(scene, kLeaves, "Leaves", 0xFF2E7D32);
  Material& chrome = AddMaterial(scene, kChrome, "Chrome", 0xFFE0E0E0);
  chrome.reflection = 0.8;
  chrome.specular = 0xFFFFFFFF;
  chrome.substituteKey = "receiver library: polished chrome";
  chrome.substituteModulate = true;
  chrome.substituteColour = 0xFFE0E0E0;

  Object& plane = AddObject(scene, "Ground", ground);
  plane.meshes.push_back(Plane(20, 8, kGrass));
  plane.twoSided = true;

  Object& tower = AddObject(scene, "Tower", buildings);
  tower.meshes.push_back(Box({-2, -2, 0}, {2, 2, 11}, kConcrete));
  tower.meshes.push_back(Box({-2.2f, -2.2f, 11}, {2.2f, 2.2f, 12}, kGlass));
  tower.matrix = TranslationMatrix(10, 8, 0);

  Object& hall = AddObject(scene, "Hall", buildings);
  hall.meshes.push_back(Box({-14, -10, 0}, {-2, -2, 5}, kConcrete));
  hall.meshes.push_back(GableRoof({-14.5f, -10.5f, 5}, {-1.5f, -1.5f, 5}, 8, kRoofTiles));

  Object& sculpture = AddObject(scene, "Sculpture", site);
  sculpture.meshes.push_back(Sphere(1.5f, 12, 24, kChrome));
  sculpture.matrix = TranslationMatrix(4, -8, 1.5f);

  Object& tree = AddObject(scene, "Tree", definitions);
  tree.meshes.push_back(Turned(0.3f, 0.3f, 0, 2, 12, kBark));
  tree.meshes.push_back(Turned(1.6f, 0, 1.5f, 4, 16, kLeaves));
  // Kept as an index, which stays valid while the instances are added; a reference into the list
  // might not.
  const int treeIndex = static_cast<int>(scene.objects.size() - 1);

  struct Placement {
    float x, y, degrees, scale;
  };
  const Placement placements[] = {
      {-12, 8, 0, 1}, {-8, 12, 40, 1.3f}, {14, -6, 75, 0.8f}, {16, -14, 120, 1.1f}};
  int number = 1;
  for (const Placement& p : placements) {
    // The definition is object 5, so "Tree 1" to "Tree 4" are objects 6 to 9.
    Object& instance = AddObject(scene, "Tree " + std::to_string(number++), trees);
    instance.instanceOf = treeIndex;
    instance.matrix = PlacementMatrix(p.x, p.y, 0, p.degrees, p.scale);
  }

  scene.hasView = true;
  scene.view.key = "Perspective";
  scene.view.name = "Perspective";
  scene.view.matrix = LookAt({34, -30, 22}, {0, 0, 2});

  if (!changeObject.empty()) {
    Object* target = nullptr;
    char* end = nullptr;
    const long number = std::strtol(changeObject.c_str(), &end, 10);
    // Counts as a number only when the whole text was read: "3" picks the hall, while "Tree 1" has
    // no leading digits and is searched as a name.
    if (end != changeObject.c_str() && *end == 0) {
      // A number outside the list, such as 0 or 10, leaves the target null and ends in the error
      // below.
      if (number >= 1 && number <= static_cast<long>(scene.objects.size()))
        target = &scene.objects[number - 1];
    } else {
      for (Object& object : scene.objects) {
        if (object.name == changeObject)
          target = &object;
      }
    }
    if (target == nullptr) {
      error = "the demo scene has no object \"" + changeObject + "\" (objects 1 to " +
              std::to_string(scene.objects.size()) + ")";
      return false;
    }
    // Changing object 5 edits the definition that the four instances refer to, not a single tree.
    ChangeObject(*target);
  }
  return true;
}

}  // namespace hostsim
