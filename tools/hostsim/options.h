// hostsim's command line.
#ifndef HOSTSIM_OPTIONS_H
#define HOSTSIM_OPTIONS_H

#include <string>
#include <vector>

namespace hostsim {

struct Options {
  std::string addinFolder;  // empty: the folder of the hostsim executable
  std::string logFolder;    // empty: the current folder
  std::string host;         // empty: the library's default, "localhost"
  int merge = 0;
  bool demo = false;
  std::string objFile;
  bool objZUp = false;          // --up z: the OBJ file was written with z up
  bool objSingleSided = false;  // --single-sided: the OBJ file's faces get no back material
  std::string stateFile;        // empty: beside the input
  std::string changeDemoObject;
  std::string documentGuid;
  bool verbose = false;
  bool quiet = false;        // no progress display
  bool forgetState = false;  // start as if there were no state file
  int geometryDelayMs = 0;   // time each geometry request takes, as a slow host would
  bool help = false;
  bool version = false;  // print the version and stop
};

// Fills `options` from the arguments (UTF-8, without the program name). False with a message in
// `error` for an unknown option, a missing value or a contradiction.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace hostsim

#endif  // HOSTSIM_OPTIONS_H
