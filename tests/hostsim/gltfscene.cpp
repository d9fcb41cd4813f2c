/*
 * Loads a glTF file with tinygltf, flattens its node tree into a list of world-space triangles,
 * and measures such lists. LoadGltfScene copies the materials first, then walks the scene from its
 * root nodes, multiplying each node's local matrix onto its parent's. Nodes with a mesh go to
 * AddMesh, which reads corners and indices through Element and Index and appends triangles. A
 * triangle refers to its material by index, so the materials must keep the file's order. A lookup
 * that fails during the walk throws, and the load then ends with that exception's text as its
 * error.
 */
#include "gltfscene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

// The receiver that the tests link compiles tinygltf too; this copy, which only loads, lives in a
// namespace of its own so that the two never meet. Images stay unloaded: only their URIs count.
#define tinygltf hostsimtest_tinygltf
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace hostsimtest {

namespace {

using Matrix = std::array<double, 16>;  // column-major, as glTF writes it

// Element (row, column) sits at column * 4 + row. The product applies `b` to a point first and `a`
// second, so the arguments cannot be swapped. For x translations of 1 in `a` and 2 in `b`, r[12]
// is 1 * 2 + 1 * 1 = 3.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += a[k * 4 + row] * b[column * 4 + k];
      r[column * 4 + row] = sum;
    }
  }
  return r;
}

// A node carries either a whole matrix, which is taken as it stands, or separate translation,
// rotation and scale; one that is absent counts as the identity.
Matrix LocalMatrix(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    Matrix m;
    std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
    return m;
  }
  Matrix t = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (node.translation.size() == 3) {
    t[12] = node.translation[0];
    t[13] = node.translation[1];
    t[14] = node.translation[2];
  }
  Matrix r = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (node.rotation.size() == 4) {
    // glTF orders a quaternion x, y, z, w, and these terms need it to have unit length. For x =
    // -0.7071, w = 0.7071 the second column becomes (0, 0, -1) and the third (0, 1, 0), the turn
    // from z-up to y-up.
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    r = {1 - 2 * (y * y + z * z),
         2 * (x * y + z * w),
         2 * (x * z - y * w),
         0,
         2 * (x * y - z * w),
         1 - 2 * (x * x + z * z),
         2 * (y * z + x * w),
         0,
         2 * (x * z + y * w),
         2 * (y * z - x * w),
         1 - 2 * (x * x + y * y),
         0,
         0,
         0,
         0,
         1};
  }
  Matrix s = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (node.scale.size() == 3) {
    s[0] = node.scale[0];
    s[5] = node.scale[1];
    s[10] = node.scale[2];
  }
  // Scale acts first, then rotation, then translation. With a scale of 2 and a translation of 5
  // along x, a point at 1 lands at 7, not at 12.
  return Multiply(t, Multiply(r, s));
}

// The point counts as having a fourth coordinate of 1, so m[12] to m[14] move it. The bottom row
// is ignored, which suits affine matrices only.
Point Transform(const Matrix& m, const Point& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// The bytes of element `i` of an accessor.
const unsigned char* Element(const tinygltf::Model& model, const tinygltf::Accessor& accessor,
                             std::size_t i) {
  const tinygltf::BufferView& view = model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  const tinygltf::Buffer& buffer = model.buffers.at(static_cast<std::size_t>(view.buffer));
  const int size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(accessor.componentType)) *
                   tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
  // A stride of 0 means tightly packed elements. For three floats the step is then 12 bytes, so
  // element 2 starts 24 bytes after the first.
  const std::size_t stride = view.byteStride != 0 ? view.byteStride : static_cast<std::size_t>(size);
  const std::size_t offset = view.byteOffset + accessor.byteOffset + i * stride;
  if (offset + static_cast<std::size_t>(size) > buffer.data.size())
    throw std::out_of_range("an accessor reaches past its buffer");
  return buffer.data.data() + offset;
}

// Widens an index of one, two or four bytes to 32 bits. The wider ones go through memcpy because
// their address in the buffer need not be aligned.
std::uint32_t Index(const tinygltf::Model& model, const tinygltf::Accessor& accessor, std::size_t i) {
  const unsigned char* bytes = Element(model, accessor, i);
  switch (accessor.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return bytes[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t value;
      std::memcpy(&value, bytes, sizeof value);
      return value;
    }
    default: {
      std::uint32_t value;
      std::memcpy(&value, bytes, sizeof value);
      return value;
    }
  }
}

// Appends the node's mesh as triangles placed by `world`. A mesh that several nodes draw is added
// once for each of them, under that node's name.
void AddMesh(const tinygltf::Model& model, const tinygltf::Node& node, const Matrix& world,
             GltfScene& scene) {
  const tinygltf::Mesh& mesh = model.meshes.at(static_cast<std::size_t>(node.mesh));
  for (const tinygltf::Primitive& primitive : mesh.primitives) {
    // tinygltf may leave the mode at -1 when the file gives none, and glTF's default is triangles.
    // Strips, fans, lines and points add nothing to the scene.
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1)
      continue;
    const tinygltf::Accessor& positions =
        model.accessors.at(static_cast<std::size_t>(primitive.attributes.at("POSITION")));
    const auto corner = [&](std::uint32_t i) {
      float p[3];
      std::memcpy(p, Element(model, positions, i), sizeof p);
      return Transform(world, {p[0], p[1], p[2]});
    };
    const tinygltf::Accessor* indices =
        primitive.indices >= 0 ? &model.accessors.at(static_cast<std::size_t>(primitive.indices)) : nullptr;
    const std::size_t count = indices != nullptr ? indices->count : positions.count;
    // Written as i + 2 < count because count - 2 would wrap round for an empty primitive. Seven
    // corners give i = 0 and 3, and the odd seventh is dropped.
    for (std::size_t i = 0; i + 2 < count; i += 3) {
      GltfTriangle triangle;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t index =
            indices != nullptr ? Index(model, *indices, i + k) : static_cast<std::uint32_t>(i + k);
        triangle.corners[k] = corner(index);
      }
      triangle.node = node.name;
      triangle.material = primitive.material;
      scene.triangles.push_back(triangle);
    }
  }
}

}  // namespace

// Gathers copies, in scene order, from every node of that name; the result is empty when there is
// none.
std::vector<GltfTriangle> GltfScene::TrianglesOf(const std::string& node) const {
  std::vector<GltfTriangle> found;
  for (const GltfTriangle& triangle : triangles) {
    if (triangle.node == node)
      found.push_back(triangle);
  }
  return found;
}

// The first match wins. The pointer leads into `materials`, so it lasts only until that vector
// changes; tests also compare it by address with a material found by index.
const GltfMaterial* GltfScene::MaterialNamed(const std::string& name) const {
  for (const GltfMaterial& material : materials) {
    if (material.name == name)
      return &material;
  }
  return nullptr;
}

Point Normal(const GltfTriangle& t) {
  const Point& a = t.corners[0];
  const Point& b = t.corners[1];
  const Point& c = t.corners[2];
  const Point e = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Point f = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  Point n = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle without area yields the zero vector here, where a plain division would give NaN.
  for (double& v : n)
    v = length > 0 ? v / length : 0;
  return n;
}

double Area(const GltfTriangle& t) {
  const Point& a = t.corners[0];
  const Point& b = t.corners[1];
  const Point& c = t.corners[2];
  const Point e = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Point f = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const Point n = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Areas have no sign, so triangles that overlap or fold back push the sum above the area of the
// polygon they came from.
double TotalArea(const std::vector<GltfTriangle>& triangles) {
  double sum = 0;
  for (const GltfTriangle& triangle : triangles)
    sum += Area(triangle);
  return sum;
}

std::array<Point, 2> Bounds(const std::vector<GltfTriangle>& triangles) {
  const double inf = std::numeric_limits<double>::infinity();
  // Starting inside out lets the first corner replace both ends. An empty list returns these
  // infinities unchanged.
  std::array<Point, 2> bounds = {Point{inf, inf, inf}, Point{-inf, -inf, -inf}};
  for (const GltfTriangle& triangle : triangles) {
    for (const Point& p : triangle.corners) {
      for (int k = 0; k < 3; ++k) {
        bounds[0][k] = std::min(bounds[0][k], p[k]);
        bounds[1][k] = std::max(bounds[1][k], p[k]);
      }
    }
  }
  return bounds;
}

// `scene` is untouched if the file does not load, but a failure in the node walk leaves it partly
// filled, so look at the result before using it.
bool LoadGltfScene(const std::filesystem::path& file, GltfScene& scene, std::string& error) {
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string warning;
  if (!loader.LoadASCIIFromFile(&model, &error, &warning, file.u8string()))
    return false;
  scene = GltfScene();
  scene.extensionsUsed = model.extensionsUsed;
  for (const tinygltf::Material& material : model.materials) {
    GltfMaterial out;
    out.name = material.name;
    const std::vector<double>& factor = material.pbrMetallicRoughness.baseColorFactor;
    if (factor.size() == 4)
      std::copy(factor.begin(), factor.end(), out.baseColour.begin());
    out.alphaMode = material.alphaMode;
    out.doubleSided = material.doubleSided;
    const tinygltf::TextureInfo& info = material.pbrMetallicRoughness.baseColorTexture;
    // A texture index leads to an image index, and -1 at either step means there is none; the URI
    // then stays empty.
    if (info.index >= 0) {
      const int image = model.textures.at(static_cast<std::size_t>(info.index)).source;
      if (image >= 0)
        out.textureUri = model.images.at(static_cast<std::size_t>(image)).uri;
    }
    const auto transform = info.extensions.find("KHR_texture_transform");
    if (transform != info.extensions.end()) {
      const tinygltf::Value& t = transform->second;
      const auto pair = [&](const char* key, std::array<double, 2>& value) {
        if (t.Has(key) && t.Get(key).IsArray() && t.Get(key).ArrayLen() == 2) {
          for (int k = 0; k < 2; ++k)
            value[static_cast<std::size_t>(k)] = t.Get(key).Get(k).GetNumberAsDouble();
        }
      };
      pair("offset", out.textureOffset);
      pair("scale", out.textureScale);
      if (t.Has("rotation"))
        out.textureRotation = t.Get("rotation").GetNumberAsDouble();
    }
    scene.materials.push_back(out);
  }
  try {
    // A std::function is used because the lambda has to call itself for the children.
    const std::function<void(int, const Matrix&)> visit = [&](int index, const Matrix& parent) {
      const tinygltf::Node& node = model.nodes.at(static_cast<std::size_t>(index));
      const Matrix world = Multiply(parent, LocalMatrix(node));
      if (node.mesh >= 0)
        AddMesh(model, node, world, scene);
      for (const int child : node.children)
        visit(child, world);
    };
    const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const int root : model.scenes.at(static_cast<std::size_t>(sceneIndex)).nodes)
      visit(root, identity);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace hostsimtest
