// Where the program lives: its directory holds the settings file, the device library and
// the exported workbooks.
#pragma once

#include <string>

namespace platform {

// The executable's directory with a trailing '/', followed by name ("" gives the directory).
std::string GetModuleDirPath(const std::string& name);

// The executable's file name without its extension: the caption of every message box.
std::string ApplicationTitle();

}  // namespace platform
