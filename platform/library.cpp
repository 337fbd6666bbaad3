#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/code_page.h"

namespace platform {
namespace {

void SetError(LoadError* error, LoadError value) {
    if (error) *error = value;
}

}  // namespace

HMODULE LoadLibrary(const std::string& fullPathUtf8, LoadError* error) {
    // Only a full path: a bare or relative name would let the loader search for it.
    if (fullPathUtf8.empty() || fullPathUtf8.front() != '/' ||
        fullPathUtf8.find('\0') != std::string::npos) {
        SetError(error, LoadError::NotAbsolute);
        return nullptr;
    }
    struct stat st {};
    if (::stat(fullPathUtf8.c_str(), &st) != 0) {
        SetError(error, LoadError::FileMissing);
        return nullptr;
    }
    // Only a regular file: the loader would wait forever on a pipe, and read a device or a
    // folder for nothing.
    if (!S_ISREG(st.st_mode)) {
        SetError(error, LoadError::NotALibrary);
        return nullptr;
    }
    void* module = ::dlopen(fullPathUtf8.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        SetError(error, LoadError::NotALibrary);
        return nullptr;
    }
    SetError(error, LoadError::None);
    return module;
}

HMODULE LoadLibraryW(const std::u16string& fullPath, LoadError* error) {
    if (fullPath.find(u'\0') != std::u16string::npos) {
        SetError(error, LoadError::NotAbsolute);
        return nullptr;
    }
    return LoadLibrary(Utf16ToUtf8(fullPath), error);
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    return ::dlsym(module, name);
}

bool FreeLibrary(HMODULE module) {
    if (!module) return false;
    return ::dlclose(module) == 0;
}

bool CloseHandle(std::int32_t handle) {
    // 0 is "no logger" and never a device handle; refusing it also keeps stdin open.
    if (handle <= 0) return false;
    return ::close(handle) == 0;
}

}  // namespace platform
