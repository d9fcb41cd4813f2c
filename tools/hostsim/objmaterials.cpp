/*
 * Gathers the material definitions of MTL files and merges them into one list, one entry per name.
 * Read finds the files that a statement names, ReadFile loads each path once and appends its
 * definitions in order, and Materials settles repeated names, so it belongs after the last Read. A
 * missing file or image adds a warning and the rest goes on, so the caller still gets whatever
 * could be read.
 */
#include "objmaterials.h"

#include "hosttext.h"
#include "objtext.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// Outside Windows a backslash is an ordinary character of a file name, so "tex\wood.png" would
// name one odd file instead of wood.png in the folder tex.
std::string LocalSeparators(std::string path) {
#if !defined(_WIN32)
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

// Packs the colour as 0xAARRGGBB. Clamping comes before the shift, so a value above 1 cannot spill
// into the next channel: (1, 0.5, 0) gives 0xFFFF8000, as 127.5 rounds up to 128.
std::uint32_t Colour(const tinyobj::real_t rgb[3], float alpha = 1) {
  const auto channel = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return channel(alpha) << 24 | channel(rgb[0]) << 16 | channel(rgb[1]) << 8 | channel(rgb[2]);
}

Material MaterialOf(const tinyobj::material_t& m, const fs::path& folder,
                    std::vector<std::string>& warnings) {
  Material material;
  // The prefix keeps a material called "default" apart from the key "default" that the scene
  // builder gives its own.
  material.key = "mtl:" + m.name;
  material.name = m.name;
  material.diffuse = Colour(m.diffuse);
  material.ambient = Colour(m.ambient);
  material.specular = Colour(m.specular);
  material.transparency = std::clamp(1.0 - static_cast<double>(m.dissolve), 0.0, 1.0);
  material.refraction = material.transparency > 0 ? static_cast<double>(m.ior) : 0.0;
  material.reflection = std::clamp(static_cast<double>(m.metallic), 0.0, 1.0);
  if (!m.diffuse_texname.empty()) {
    // Relative to the MTL file's folder, which need not be the OBJ file's.
    const fs::path image = folder / PathFromUtf8(LocalSeparators(m.diffuse_texname));
    std::error_code ec;
    if (fs::is_regular_file(image, ec)) {
      material.texturePath = HostPath(image);
    } else {
      warnings.push_back("material \"" + material.name + "\": no image " + PathToUtf8(image));
    }
  }
  return material;
}

}  // namespace

void MaterialLibraries::Read(std::string_view files, std::vector<std::string>& warnings) {
  if (files.empty())
    return;
  // One name with blanks in it, when a file of that whole name is there; else blank-separated names.
  const fs::path whole = folder_ / PathFromUtf8(LocalSeparators(NameToUtf8(files)));
  std::error_code ec;
  if (fs::is_regular_file(whole, ec)) {
    ReadFile(whole, warnings);
    return;
  }
  std::size_t start = 0;
  while (start < files.size()) {
    // Without a further blank, end becomes the size and the loop stops after this name. Two blanks
    // in a row give an empty piece, which is skipped.
    const std::size_t end = std::min(files.find_first_of(" \t", start), files.size());
    if (end > start)
      ReadFile(folder_ / PathFromUtf8(LocalSeparators(NameToUtf8(files.substr(start, end - start)))),
               warnings);
    start = end + 1;
  }
}

void MaterialLibraries::ReadFile(const fs::path& file, std::vector<std::string>& warnings) {
  const fs::path normal = fs::absolute(file).lexically_normal();
  if (std::find(files_.begin(), files_.end(), normal) != files_.end())
    return;
  // Listed before the read, so a file that fails gives its warning once, however often it is
  // named.
  files_.push_back(normal);
  std::string text, error;
  if (!ReadTextFile(normal, text, error)) {
    warnings.push_back("the material file " + PathToUtf8(normal) + ": " + error);
    return;
  }
  // Blanks at line ends go, "\r" included: the reader would keep a blank before a "\r" in a name,
  // which `usemtl` would then not find.
  std::string trimmed;
  trimmed.reserve(text.size());
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t end = line.find_last_not_of(" \t\r\f\v");
    trimmed.append(line, 0, end == std::string::npos ? 0 : end + 1).append("\n");
  }
  std::istringstream in(trimmed);
  std::vector<tinyobj::material_t> materials;
  std::map<std::string, int> names;
  std::string warning, loadError;
  tinyobj::LoadMtl(&names, &materials, &in, &warning, &loadError);
  const std::string fileName = PathToUtf8(normal.filename());
  std::istringstream messages(warning + loadError);
  for (std::string line; std::getline(messages, line);) {
    if (!line.empty())
      warnings.push_back(fileName + ": " + line);
  }
  for (const tinyobj::material_t& m : materials) {
    // The reader hands back the material before the first `newmtl` too, which has no name.
    if (m.name.empty())
      continue;
    // Repeats of a name are kept here, since a later file may still define it again.
    definitions_.push_back({m.name, MaterialOf(m, normal.parent_path(), warnings), fileName});
  }
}

std::vector<Material> MaterialLibraries::Materials(std::vector<std::string>& warnings) const {
  std::vector<Material> materials;
  std::map<std::string, std::size_t> indexOf;
  std::map<std::string, std::vector<std::string>> filesOf;
  for (const Definition& definition : definitions_) {
    // For red, blue, red the list becomes red, blue with ids 0 and 1, and red holds its second
    // definition.
    auto found = indexOf.find(definition.name);
    if (found == indexOf.end()) {
      indexOf.emplace(definition.name, materials.size());
      materials.push_back(definition.material);
    } else {
      materials[found->second] = definition.material;
    }
    filesOf[definition.name].push_back(definition.file);
  }
  for (std::size_t i = 0; i < materials.size(); ++i) {
    materials[i].id = static_cast<std::uint32_t>(i);
    const std::vector<std::string>& files = filesOf[materials[i].name];
    if (files.size() < 2)
      continue;
    // A file that defines the name twice is listed once, though both definitions count.
    std::vector<std::string> distinct;
    for (const std::string& file : files) {
      if (std::find(distinct.begin(), distinct.end(), file) == distinct.end())
        distinct.push_back(file);
    }
    std::string where;
    for (const std::string& file : distinct)
      where += (where.empty() ? "" : ", ") + file;
    warnings.push_back("material \"" + materials[i].name + "\" is defined " + std::to_string(files.size()) +
                       " times (in " + where + "); the last definition is used");
  }
  return materials;
}

std::string MaterialLibraries::FilesRead() const {
  std::string names;
  for (const fs::path& file : files_)
    names += (names.empty() ? "" : ", ") + PathToUtf8(file.filename());
  return names;
}

}  // namespace hostsim
