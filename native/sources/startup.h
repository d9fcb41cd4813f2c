// Library start-up: the add-in folder and the log folder, process-wide.
#ifndef RAZUZOZEDERAD_STARTUP_H
#define RAZUZOZEDERAD_STARTUP_H

#include <string>

#include "texttools.h"

namespace startup {

// Records both folders and starts the log file in the log folder.
void Initialize(const U16* addinFolder, const U16* logFolder);

// The folder of the plug-in's files, unchanged; empty before start-up.
const std::string& AddinFolder();
// The log folder, ending in the path separator unless it is empty.
const std::string& LogFolder();

}  // namespace startup

#endif  // RAZUZOZEDERAD_STARTUP_H
