// Plugging simulated loggers in and out: the folder our device library reads, and the images
// in it.
#pragma once

#include <string>
#include <vector>

#include "simulator/image.h"

namespace sim {

// The folder the library reads: $SCSI_SIM_DIR when set and not empty, else loggers/ beside
// the running executable when it can be written there, else $XDG_DATA_HOME/vistrel/loggers
// (platform/locations.h).
std::string SimulatorDir();
// Names of the *.img files of a folder in name order: index 0 comes first. Damaged images
// are listed too; the library skips them.
std::vector<std::string> ImageNames(const std::string& dir);
// Plugs a logger in under name (".img" appended when missing); the folder is created when
// absent. The image appears whole or not at all.
bool PlugImage(const Image& image, const std::string& dir, const std::string& name,
               std::string& error);
// Plugs an image file in under its own file name; refuses a damaged one.
bool PlugFile(const std::string& file, const std::string& dir, std::string& pluggedName,
              std::string& error);
bool Unplug(const std::string& dir, const std::string& name, std::string& error);

}  // namespace sim
