#include "platform/paths.h"

#include <unistd.h>

#include <climits>

namespace platform {
namespace {

std::string ModuleFileName() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string GetModuleDirPath(const std::string& name) {
    const std::string exe = ModuleFileName();
    const auto slash = exe.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
    return dir + name;
}

std::string ApplicationTitle() {
    const std::string exe = ModuleFileName();
    const auto slash = exe.rfind('/');
    std::string base = slash == std::string::npos ? exe : exe.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

}  // namespace platform
