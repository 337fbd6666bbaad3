// SPDX-License-Identifier: GPL-3.0-or-later
// Parts of a program that only some of its commands need (the PDF report on Qt Gui, the
// shared archive's client on libpq) live in module files beside the executable, so that the
// other commands never load those libraries. A module exports one C function that returns its
// table of entry points; the table begins with its own size, which the caller checks, so that
// a module of another build is refused instead of called.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The table returned by the function entry of the module file name beside the real
// executable (GetModuleDirPath), loaded on the first call and kept for the rest of the process;
// nullptr with error set ("<path>: <reason>") when the file is missing, cannot be loaded, lacks
// the function or returns a table of another size.
const void* LoadModuleTable(const std::string& name, const char* entry, std::size_t tableSize,
                            std::string& error);

// The table of type T (whose first member is std::size_t size) from a module.
template <typename T>
const T* LoadModule(const std::string& name, const char* entry, std::string& error) {
    return static_cast<const T*>(LoadModuleTable(name, entry, sizeof(T), error));
}

}  // namespace platform
