/*
 * Turns the command line into an Options value, or into a message about the first thing wrong with
 * it. ParseOptions walks the arguments once, storing or checking each value as it comes, and looks
 * at combinations only after the loop, so options may be given in any order. When an option that
 * takes a value is repeated, the last one counts. After a failure, options holds whatever was
 * stored up to that point.
 */
#include "options.h"

#include "hosttext.h"

#include <cstdlib>

namespace hostsim {

// Defaults and ranges are written out by hand here, such as 0 to 4 for --merge, so a change to the
// checks in ParseOptions has to be repeated in this text.
const char kUsage[] =
    "usage: hostsim (--demo | --obj FILE) [options]\n"
    "\n"
    "Describes a scene to RaZuzozEderad the way the Rhino plug-in does and synchronises it with the\n"
    "receiver. Exits with the result of RaZuzozEderad_Synchronize (0 success, 1 failure, 2 cancelled,\n"
    "3-7 connection failures), or 64 for a bad command line, 65 for an input that cannot be read,\n"
    "69 when the library cannot be loaded.\n"
    "\n"
    "Scene:\n"
    "  --demo                    the built-in demo scene\n"
    "  --obj FILE                an OBJ file with its MTL materials and texture images\n"
    "  --up y|z                  the OBJ file's up axis: y (the default, as OBJ files are\n"
    "                            written) or z (files written for a z-up world)\n"
    "  --single-sided            the OBJ file's faces are drawn from the front only (by default\n"
    "                            both sides, as OBJ viewers draw them)\n"
    "  --change-demo-object N    change demo object N (a number from 1, or a name) before syncing\n"
    "  --state FILE              where node GUIDs and times are kept between runs (default: beside\n"
    "                            the OBJ file, FILE.hostsim; hostsim-demo.hostsim for the demo)\n"
    "  --forget-state            ignore the state file, as on a first run\n"
    "  --document-guid GUID      the document's GUID (default: kept in the state file)\n"
    "\n"
    "Library and receiver:\n"
    "  --addin DIR               the add-in folder holding the library (default: hostsim's folder)\n"
    "  --log DIR                 the folder for dizadi.log (default: the current folder)\n"
    "  --host NAME               the receiver's host (default: the library's, localhost)\n"
    "  --merge N                 the merge setting, 0 to 4 (default 0)\n"
    "\n"
    "Output:\n"
    "  --verbose                 print the library's messages\n"
    "  --quiet                   no progress display\n"
    "  --geometry-delay MS       spend MS milliseconds on each geometry request\n"
    "  --help\n"
    "  --version\n";

namespace {

// Accepts a decimal number only if strtol consumes the whole text: "12x" stops at the x and fails.
// Empty text needs its own test, because there *end is already 0. A number too large for long
// comes back as the largest long, which the ranges used here reject. `value` is left alone on
// failure.
bool ParseInt(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || number < low || number > high)
    return false;
  value = static_cast<int>(number);
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
  options = Options();
  // Remembered separately because --up y stores false in objZUp, which looks the same as no --up
  // at all.
  bool objOptionGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Moves i on, so the loop does not take the value for an option. The next argument is taken
    // whatever it looks like: "--obj --demo" names a file called --demo. `option` still refers to
    // the option itself.
    const auto value = [&](std::string& target) {
      if (i + 1 >= arguments.size()) {
        error = option + " needs a value";
        return false;
      }
      target = arguments[++i];
      return true;
    };
    std::string text;
    // Parsing goes on after --help, so an unknown option behind it still fails.
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--version") {
      options.version = true;
    } else if (option == "--demo") {
      options.demo = true;
    } else if (option == "--verbose" || option == "-v") {
      options.verbose = true;
    } else if (option == "--quiet" || option == "-q") {
      options.quiet = true;
    } else if (option == "--forget-state") {
      options.forgetState = true;
    } else if (option == "--obj") {
      if (!value(options.objFile))
        return false;
    } else if (option == "--up") {
      if (!value(text))
        return false;
      if (text != "y" && text != "z" && text != "Y" && text != "Z") {
        error = "--up takes y or z";
        return false;
      }
      options.objZUp = text == "z" || text == "Z";
      objOptionGiven = true;
    } else if (option == "--single-sided") {
      options.objSingleSided = true;
      objOptionGiven = true;
    } else if (option == "--addin") {
      if (!value(options.addinFolder))
        return false;
    } else if (option == "--log") {
      if (!value(options.logFolder))
        return false;
    } else if (option == "--host") {
      if (!value(options.host))
        return false;
    } else if (option == "--state") {
      if (!value(options.stateFile))
        return false;
    } else if (option == "--change-demo-object") {
      if (!value(options.changeDemoObject))
        return false;
    } else if (option == "--document-guid") {
      if (!value(options.documentGuid))
        return false;
      if (!IsGuidText(options.documentGuid)) {
        error = "--document-guid needs a GUID in the form 8-4-4-4-12";
        return false;
      }
      // Upper case gives one spelling for a GUID, however it was typed.
      options.documentGuid = UpperCase(options.documentGuid);
    } else if (option == "--merge") {
      if (!value(text))
        return false;
      if (!ParseInt(text, 0, 4, options.merge)) {
        error = "--merge takes a value from 0 to 4";
        return false;
      }
    } else if (option == "--geometry-delay") {
      if (!value(text))
        return false;
      // The limit is ten minutes; 600001 fails just as "abc" does.
      if (!ParseInt(text, 0, 600000, options.geometryDelayMs)) {
        error = "--geometry-delay takes milliseconds";
        return false;
      }
    } else {
      error = "unknown option " + option;
      return false;
    }
  }
  // Help and version need no scene, so the checks on combinations are skipped.
  if (options.help || options.version)
    return true;
  // True when both are given (true == true) or neither is (false == false), leaving exactly one
  // scene source. An empty FILE counts as not given.
  if (options.demo == !options.objFile.empty()) {
    error = "give either --demo or --obj FILE";
    return false;
  }
  // From here on, demo being set means that there is no OBJ file for these options to act on.
  if (objOptionGiven && options.demo) {
    error = "--up and --single-sided go with --obj";
    return false;
  }
  if (!options.changeDemoObject.empty() && !options.demo) {
    error = "--change-demo-object goes with --demo";
    return false;
  }
  return true;
}

}  // namespace hostsim
