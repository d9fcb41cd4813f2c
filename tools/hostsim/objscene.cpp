#include "objscene.h"

#include "hosttext.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// Opens MTL files by path (wide on Windows) relative to the OBJ file, and remembers which folder
// each material came from, since its image paths are relative to that folder.
class MtlReader : public tinyobj::MaterialReader {
 public:
  explicit MtlReader(fs::path folder) : folder_(std::move(folder)) {}

  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* names, std::string* warning, std::string* error) override {
    const fs::path file = folder_ / PathFromUtf8(LocalSeparators(name));
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *warning += "cannot open the material file " + PathToUtf8(file) + "\n";
      return false;
    }
    tinyobj::LoadMtl(names, materials, &in, warning, error);
    folders_.resize(materials->size(), file.parent_path());
    return true;
  }

  // The folder of material `index`'s MTL file.
  fs::path FolderOf(std::size_t index) const { return index < folders_.size() ? folders_[index] : folder_; }

  static std::string LocalSeparators(std::string path) {
#if !defined(_WIN32)
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
  }

 private:
  fs::path folder_;
  std::vector<fs::path> folders_;
};

std::uint32_t Colour(const tinyobj::real_t rgb[3], float alpha = 1) {
  const auto channel = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return channel(alpha) << 24 | channel(rgb[0]) << 16 | channel(rgb[1]) << 8 | channel(rgb[2]);
}

}  // namespace

bool ReadObjScene(const fs::path& file, Scene& scene, std::vector<std::string>& warnings,
                  std::string& error) {
  scene = Scene();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + PathToUtf8(file);
    return false;
  }
  const fs::path folder = fs::absolute(file).parent_path();
  MtlReader mtl(folder);
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warning, loadError;
  const bool loaded = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &loadError, &in, &mtl, true);
  std::istringstream lines(warning);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty())
      warnings.push_back(line);
  }
  if (!loaded) {
    error = "cannot read " + PathToUtf8(file) + (loadError.empty() ? std::string() : ": " + loadError);
    return false;
  }

  scene.title = PathToUtf8(file.filename());
  scene.documentPath = HostPath(file);
  scene.documentKey = "obj:" + scene.documentPath;

  Layer layer;
  layer.key = "file";
  layer.name = PathToUtf8(file.filename());
  scene.layers.push_back(layer);

  for (std::size_t i = 0; i < materials.size(); ++i) {
    const tinyobj::material_t& m = materials[i];
    Material material;
    material.key = "mtl:" + m.name;
    material.name = m.name.empty() ? "Material " + std::to_string(i + 1) : m.name;
    material.id = static_cast<std::uint32_t>(i);
    material.diffuse = Colour(m.diffuse);
    material.ambient = Colour(m.ambient);
    material.specular = Colour(m.specular);
    material.transparency = std::clamp(1.0 - static_cast<double>(m.dissolve), 0.0, 1.0);
    material.refraction = material.transparency > 0 ? static_cast<double>(m.ior) : 0.0;
    material.reflection = std::clamp(static_cast<double>(m.metallic), 0.0, 1.0);
    if (!m.diffuse_texname.empty()) {
      const fs::path image = mtl.FolderOf(i) / PathFromUtf8(MtlReader::LocalSeparators(m.diffuse_texname));
      std::error_code ec;
      if (fs::is_regular_file(image, ec)) {
        material.texturePath = HostPath(image);
      } else {
        warnings.push_back("material \"" + material.name + "\": no image " + PathToUtf8(image));
      }
    }
    scene.materials.push_back(material);
  }
  const auto defaultMaterialId = static_cast<std::uint32_t>(materials.size());
  bool usesDefault = false;

  const auto vertexCount = attrib.vertices.size() / 3;
  const auto normalCount = attrib.normals.size() / 3;
  const auto uvCount = attrib.texcoords.size() / 2;
  std::map<std::string, int> seenNames;
  std::size_t skippedFaces = 0;
  for (const tinyobj::shape_t& shape : shapes) {
    const tinyobj::mesh_t& source = shape.mesh;
    bool allNormals = true;
    bool anyUv = false;
    for (const tinyobj::index_t& index : source.indices) {
      allNormals =
          allNormals && index.normal_index >= 0 && static_cast<std::size_t>(index.normal_index) < normalCount;
      anyUv = anyUv || index.texcoord_index >= 0;
    }
    Mesh mesh;
    std::map<std::pair<int, int>, std::uint32_t> corners;  // (vertex, normal) -> mesh vertex
    std::size_t offset = 0;
    for (std::size_t f = 0; f < source.num_face_vertices.size(); ++f) {
      const std::size_t count = source.num_face_vertices[f];
      const std::size_t first = offset;
      offset += count;
      bool valid = count == 3 && offset <= source.indices.size();
      for (std::size_t k = 0; valid && k < 3; ++k) {
        const int v = source.indices[first + k].vertex_index;
        valid = v >= 0 && static_cast<std::size_t>(v) < vertexCount;
      }
      if (!valid) {
        ++skippedFaces;
        continue;
      }
      std::uint32_t corner[3];
      float uv[6] = {0, 0, 0, 0, 0, 0};
      for (std::size_t k = 0; k < 3; ++k) {
        const tinyobj::index_t& index = source.indices[first + k];
        const int normal = allNormals ? index.normal_index : -1;
        const auto key = std::make_pair(index.vertex_index, normal);
        auto found = corners.find(key);
        if (found == corners.end()) {
          const auto v = static_cast<std::size_t>(index.vertex_index) * 3;
          mesh.vertices.push_back({attrib.vertices[v], attrib.vertices[v + 1], attrib.vertices[v + 2]});
          if (allNormals) {
            const auto n = static_cast<std::size_t>(normal) * 3;
            mesh.normals.push_back({attrib.normals[n], attrib.normals[n + 1], attrib.normals[n + 2]});
          }
          found = corners.emplace(key, static_cast<std::uint32_t>(mesh.vertices.size() - 1)).first;
        }
        corner[k] = found->second;
        if (index.texcoord_index >= 0 && static_cast<std::size_t>(index.texcoord_index) < uvCount) {
          uv[2 * k] = attrib.texcoords[2 * static_cast<std::size_t>(index.texcoord_index)];
          uv[2 * k + 1] = attrib.texcoords[2 * static_cast<std::size_t>(index.texcoord_index) + 1];
        }
      }
      const int materialIndex = f < source.material_ids.size() ? source.material_ids[f] : -1;
      std::uint32_t materialId = defaultMaterialId;
      if (materialIndex >= 0 && static_cast<std::size_t>(materialIndex) < materials.size()) {
        materialId = static_cast<std::uint32_t>(materialIndex);
      } else {
        usesDefault = true;
      }
      mesh.faces.push_back({corner[0], corner[1], corner[2], materialId});
      if (anyUv)
        mesh.uvFaces.push_back({uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]});
    }
    if (mesh.faces.empty())
      continue;
    Object object;
    object.name = shape.name.empty() ? "Object " + std::to_string(scene.objects.size() + 1) : shape.name;
    const int occurrence = seenNames[object.name]++;
    object.key =
        "shape:" + object.name + (occurrence == 0 ? std::string() : "#" + std::to_string(occurrence));
    object.layer = 0;
    object.meshes.push_back(std::move(mesh));
    scene.objects.push_back(std::move(object));
  }
  if (skippedFaces != 0)
    warnings.push_back(std::to_string(skippedFaces) + " faces skipped (not triangles)");
  if (usesDefault) {
    Material material;
    material.key = "default";
    material.name = "Default";
    material.id = defaultMaterialId;
    scene.materials.push_back(material);
  }
  if (scene.objects.empty()) {
    error = PathToUtf8(file) + " has no triangles";
    return false;
  }
  return true;
}

}  // namespace hostsim
