// Loading a shared library by full path and binding its entry points, in the role of
// LoadLibraryW / GetProcAddress / FreeLibrary; and CloseHandle for device handles.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// An opaque module handle; nullptr when loading failed.
using HMODULE = void*;

enum class LoadError { None, NotAbsolute, FileMissing, NotALibrary };

// Loads only by absolute path; a relative name is refused, never searched for. Only a regular
// file is loaded (NotALibrary for a pipe, a device or a folder at the name).
HMODULE LoadLibraryW(const std::u16string& fullPath, LoadError* error = nullptr);
HMODULE LoadLibrary(const std::string& fullPathUtf8, LoadError* error = nullptr);

// nullptr when the module lacks the entry point.
void* GetProcAddress(HMODULE module, const char* name);

bool FreeLibrary(HMODULE module);

// Closes a handle returned by the device library's FindDevice (a file descriptor).
bool CloseHandle(std::int32_t handle);

}  // namespace platform
