// Plugging simulated loggers in and out: the folder our device library reads, and the images
// in it.
#pragma once

#include <sys/stat.h>

#include <ctime>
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

// ImageNames of one folder, listed again only when the folder's status shows that an entry may
// have come, gone or been renamed since: a caller that looks for loggers once a second costs one
// status of the folder instead of a listing. A listing taken within two seconds of the folder's
// last change is not trusted (a file system's time stamps can be that coarse, so a change in
// the same tick would leave the status as it was), nor one of another folder.
class ImageListing {
  public:
    const std::vector<std::string>& Names(const std::string& dir);

  private:
    std::string m_dir;
    bool m_trusted = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    timespec m_mtime{};
    timespec m_ctime{};
    std::vector<std::string> m_names;
};
// Plugs a logger in under name (".img" appended when missing); the folder is created when
// absent. The image appears whole or not at all.
bool PlugImage(const Image& image, const std::string& dir, const std::string& name,
               std::string& error);
// Plugs an image file in under its own file name; refuses a damaged one.
bool PlugFile(const std::string& file, const std::string& dir, std::string& pluggedName,
              std::string& error);
bool Unplug(const std::string& dir, const std::string& name, std::string& error);

}  // namespace sim
