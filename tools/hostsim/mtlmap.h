// An MTL map statement (`map_Kd` and its kin): its options and its image's file name.
#ifndef HOSTSIM_MTLMAP_H
#define HOSTSIM_MTLMAP_H

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

struct MtlMap {
  std::string image;  // the file name as written, blanks kept
  // -o u [v [w]] and -s u [v [w]]: where the image lies on the texture coordinates.
  std::array<float, 3> offset = {0, 0, 0};
  std::array<float, 3> scale = {1, 1, 1};
  // The other options given, by name ("-clamp"), in their order; those that only repeat their
  // default (-blendu on, -clamp off, ...) change nothing and are not among them.
  std::vector<std::string> others;
};

// Reads what follows the keyword. Options come first, each with its values (-o, -s and -t take
// one to three numbers, -mm one or two, the others one word); the image's name is the rest, from
// the first word that is no option. False when no name is left.
bool ReadMtlMap(std::string_view statement, MtlMap& map);

}  // namespace hostsim

#endif  // HOSTSIM_MTLMAP_H
