// The MTL files that an OBJ file names, read into the host's materials.
#ifndef HOSTSIM_OBJMATERIALS_H
#define HOSTSIM_OBJMATERIALS_H

#include "hostscene.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tinyobj {
struct material_t;
}

namespace hostsim {

struct DefinitionStatements;

class MaterialLibraries {
 public:
  // `folder` is the OBJ file's: the MTL file names are relative to it.
  explicit MaterialLibraries(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Reads the files that one `mtllib` statement names: one whose name has blanks in it, or
  // several, each ending in ".mtl" (their names may hold blanks), or separated by blanks. A file
  // named again is not read again.
  void Read(std::string_view files, std::vector<std::string>& warnings);

  // The materials, one per name, with ids from 0 in the order in which their names first came.
  // A name defined more than once (as some exporters write them) takes its last definition, as
  // the common OBJ readers do, with one warning per name.
  std::vector<Material> Materials(std::vector<std::string>& warnings) const;

  // The names of the files read, for messages; empty when none was.
  std::string FilesRead() const;

 private:
  struct Definition {
    std::string name;
    Material material;
    std::string file;  // the MTL file's name, for messages
  };
  void ReadFile(const std::filesystem::path& file, std::vector<std::string>& warnings);
  Material MaterialOf(const tinyobj::material_t& m, const DefinitionStatements* given,
                      const std::filesystem::path& folder, std::vector<std::string>& warnings);
  std::filesystem::path PathOf(std::string_view name) const;
  bool Exists(std::string_view name) const;

  std::filesystem::path folder_;
  std::vector<std::filesystem::path> files_;
  std::vector<Definition> definitions_;
  // Map options that hostsim does not apply, with the materials that give them.
  std::map<std::string, std::vector<std::string>> unappliedOptions_;
};

}  // namespace hostsim

#endif  // HOSTSIM_OBJMATERIALS_H
