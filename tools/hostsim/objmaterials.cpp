#include "objmaterials.h"

#include "hosttext.h"
#include "mtlmap.h"
#include "objtext.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace hostsim {

// What a definition said that tinyobjloader's materials do not tell.
struct DefinitionStatements {
  std::string name;
  bool dissolve = false;     // `d` was given
  std::string transparency;  // the `Tr` statement as written; empty when none was given
  std::string diffuseMap;    // what follows `map_Kd`, the last one given; empty when none was
};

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

// The definitions of an MTL text in order, as tinyobjloader reads them: a definition starts
// with `newmtl` and a name, and one without a name is not kept.
std::vector<DefinitionStatements> StatementsOf(const std::string& text) {
  std::vector<DefinitionStatements> definitions;
  DefinitionStatements* current = nullptr;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
      continue;
    const std::string_view statement = std::string_view(line).substr(start);
    const auto is = [&](std::string_view keyword) {
      return statement.size() > keyword.size() && statement.compare(0, keyword.size(), keyword) == 0 &&
             (statement[keyword.size()] == ' ' || statement[keyword.size()] == '\t');
    };
    if (is("newmtl")) {
      current = nullptr;
      const std::string_view name = statement.substr(7);
      if (!name.empty()) {
        definitions.push_back({std::string(name), false, {}, {}});
        current = &definitions.back();
      }
    } else if (current != nullptr && is("d")) {
      current->dissolve = true;
    } else if (current != nullptr && is("Tr")) {
      current->transparency = std::string(statement);
    } else if (current != nullptr && is("map_Kd")) {
      current->diffuseMap = std::string(statement.substr(7));
    }
  }
  return definitions;
}

// The map's matrix from an MTL map's -s (scale) and -o (offset): the image point of the texture
// coordinates (u, v, w) is (s_u u + o_u, s_v v + o_v, s_w w + o_w), as the common OBJ viewers place
// it (u to the right and v up from the image's bottom left corner). In the host's matrix layout:
// m[0], m[5], m[10] hold the scale and m[12], m[13], m[14] the offset.
Matrix TextureMatrixOf(const MtlMap& map) {
  Matrix matrix = IdentityMatrix();
  for (std::size_t k = 0; k < 3; ++k) {
    matrix[5 * k] = map.scale[k];
    matrix[12 + k] = map.offset[k];
  }
  return matrix;
}

}  // namespace

Material MaterialLibraries::MaterialOf(const tinyobj::material_t& m, const DefinitionStatements* given,
                                       const fs::path& folder, std::vector<std::string>& warnings) {
  Material material;
  material.key = "mtl:" + m.name;
  material.name = m.name;
  material.diffuse = Colour(m.diffuse);
  material.ambient = Colour(m.ambient);
  material.specular = Colour(m.specular);
  // `d` is the opacity and wins over `Tr`. Writers disagree on what `Tr` means (transparency for
  // most, opacity for some), so an opacity of 0 from `Tr` alone, which would make the material
  // invisible, is taken as opaque, as the common viewers take it.
  double opacity = static_cast<double>(m.dissolve);
  if (given != nullptr && !given->dissolve && !given->transparency.empty() && !(opacity > 0)) {
    opacity = 1;
    warnings.push_back("material \"" + material.name + "\": \"" + given->transparency +
                       "\" without \"d\" would make it invisible; it is taken as opaque");
  }
  material.transparency = std::clamp(1.0 - opacity, 0.0, 1.0);
  material.refraction = material.transparency > 0 ? static_cast<double>(m.ior) : 0.0;
  material.reflection = std::clamp(static_cast<double>(m.metallic), 0.0, 1.0);
  // tinyobjloader reads a map's options only in their long form (-s u v w), so hostsim reads the
  // map statement itself.
  MtlMap map;
  const bool mapped = given != nullptr ? ReadMtlMap(given->diffuseMap, map) : !m.diffuse_texname.empty();
  if (given == nullptr)
    map.image = m.diffuse_texname;
  if (mapped) {
    const fs::path image = folder / PathFromUtf8(LocalSeparators(map.image));
    std::error_code ec;
    if (fs::is_regular_file(image, ec)) {
      material.texturePath = HostPath(image);
      material.textureMatrix = TextureMatrixOf(map);
      for (const std::string& option : map.others) {
        std::vector<std::string>& names = unappliedOptions_[option];
        if (std::find(names.begin(), names.end(), material.name) == names.end())
          names.push_back(material.name);
      }
    } else {
      warnings.push_back("material \"" + material.name + "\": no image " + PathToUtf8(image));
    }
  }
  return material;
}

namespace {

// The names of one `mtllib` statement, cut after each ".mtl" (in any case) that a blank or the
// end follows, without the blanks around them.
std::vector<std::string_view> SplitAfterMtlEnds(std::string_view files) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 4 <= files.size(); ++i) {
    const std::string_view end = files.substr(i, 4);
    const bool mtl = end[0] == '.' && (end[1] == 'm' || end[1] == 'M') && (end[2] == 't' || end[2] == 'T') &&
                     (end[3] == 'l' || end[3] == 'L');
    if (!mtl || (i + 4 < files.size() && !isBlank(files[i + 4])))
      continue;
    parts.push_back(files.substr(start, i + 4 - start));
    start = i + 4;
    while (start < files.size() && isBlank(files[start]))
      ++start;
    i = start - 1;
  }
  if (start < files.size())
    parts.push_back(files.substr(start));
  return parts;
}

}  // namespace

void MaterialLibraries::Read(std::string_view files, std::vector<std::string>& warnings) {
  if (files.empty())
    return;
  // One name with blanks in it, when a file of that whole name is there.
  if (Exists(files)) {
    ReadFile(PathOf(files), warnings);
    return;
  }
  // Else several names, each ending in ".mtl" (blanks in them or not); a part without that end,
  // or one that names no file, is taken as names separated by blanks.
  for (const std::string_view part : SplitAfterMtlEnds(files)) {
    if (Exists(part)) {
      ReadFile(PathOf(part), warnings);
      continue;
    }
    std::size_t start = 0;
    while (start < part.size()) {
      const std::size_t end = std::min(part.find_first_of(" \t", start), part.size());
      if (end > start)
        ReadFile(PathOf(part.substr(start, end - start)), warnings);
      start = end + 1;
    }
  }
}

fs::path MaterialLibraries::PathOf(std::string_view name) const {
  return folder_ / PathFromUtf8(LocalSeparators(NameToUtf8(name)));
}

bool MaterialLibraries::Exists(std::string_view name) const {
  std::error_code ec;
  return fs::is_regular_file(PathOf(name), ec);
}

void MaterialLibraries::ReadFile(const fs::path& file, std::vector<std::string>& warnings) {
  const fs::path normal = fs::absolute(file).lexically_normal();
  if (std::find(files_.begin(), files_.end(), normal) != files_.end())
    return;
  files_.push_back(normal);
  std::string text, error;
  if (!ReadTextFile(normal, text, error)) {
    warnings.push_back("the material file " + PathToUtf8(normal) + ": " + error);
    return;
  }
  // Blanks at line ends go, "\r" included: the reader would keep a blank before a "\r" in a name,
  // which `usemtl` would then not find. A line that a backslash continues is joined with the next.
  std::string trimmed;
  trimmed.reserve(text.size());
  std::istringstream lines(text);
  bool continued = false;  // the line before ended in a backslash
  for (std::string line; std::getline(lines, line);) {
    // A comment ends with its line, backslash or not.
    const std::size_t first = line.find_first_not_of(" \t");
    const bool comment = !continued && first != std::string::npos && line[first] == '#';
    const bool continues = !comment && ContinuesOnNextLine(line.data(), line.data() + line.size());
    std::size_t end = line.find_last_not_of(" \t\r\f\v");
    if (continues)
      end = end == 0 ? std::string::npos : line.find_last_not_of(" \t\r\f\v", end - 1);  // and its backslash
    const std::size_t start = continued ? std::min(first, line.size()) : 0;
    if (end != std::string::npos && end + 1 > start)
      trimmed.append(line, start, end + 1 - start);
    trimmed.append(continues ? " " : "\n");
    continued = continues;
  }
  const std::vector<DefinitionStatements> statements = StatementsOf(trimmed);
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
  std::size_t named = 0;
  for (const tinyobj::material_t& m : materials) {
    // The reader hands back the material before the first `newmtl` too, which has no name.
    if (m.name.empty())
      continue;
    const DefinitionStatements* given =
        named < statements.size() && statements[named].name == m.name ? &statements[named] : nullptr;
    ++named;
    definitions_.push_back({m.name, MaterialOf(m, given, normal.parent_path(), warnings), fileName});
  }
}

std::vector<Material> MaterialLibraries::Materials(std::vector<std::string>& warnings) const {
  std::vector<Material> materials;
  std::map<std::string, std::size_t> indexOf;
  std::map<std::string, std::vector<std::string>> filesOf;
  for (const Definition& definition : definitions_) {
    auto found = indexOf.find(definition.name);
    if (found == indexOf.end()) {
      indexOf.emplace(definition.name, materials.size());
      materials.push_back(definition.material);
    } else {
      materials[found->second] = definition.material;
    }
    filesOf[definition.name].push_back(definition.file);
  }
  for (const auto& [option, names] : unappliedOptions_) {
    std::string which;
    for (const std::string& name : names)
      which += (which.empty() ? "\"" : ", \"") + name + "\"";
    warnings.push_back("texture option " + option + " left out (hostsim does not apply it): " +
                       (names.size() == 1 ? "material " : "materials ") + which);
  }
  for (std::size_t i = 0; i < materials.size(); ++i) {
    materials[i].id = static_cast<std::uint32_t>(i);
    const std::vector<std::string>& files = filesOf[materials[i].name];
    if (files.size() < 2)
      continue;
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
