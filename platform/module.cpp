// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/paths.h"

namespace platform {

const void* LoadModuleTable(const std::string& name, const char* entry, std::size_t tableSize,
                            std::string& error) {
    const std::string path = GetModuleDirPath(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": missing (it is installed beside the program)";
        return nullptr;
    }
    // Never closed: a module may leave threads or handlers of its libraries behind.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? std::string(reason) : path + ": cannot be loaded";
        return nullptr;
    }
    using Entry = const void* (*)();
    const auto function = reinterpret_cast<Entry>(::dlsym(module, entry));
    const void* table = function != nullptr ? function() : nullptr;
    if (table == nullptr || *static_cast<const std::size_t*>(table) != tableSize) {
        error = path + ": not a module of this build of the program";
        return nullptr;
    }
    return table;
}

}  // namespace platform
