// SPDX-License-Identifier: GPL-3.0-or-later
// The web overview as vistrel-cli loads it: a module beside the program (vistrel-serve.so), on
// cpp-httplib, Qt Gui and Svg and libpq, opened only by `serve` (platform/module.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "web/server.h"

namespace cli {

inline constexpr const char* kServeModuleFile = "vistrel-serve.so";
inline constexpr const char* kServeModuleEntry = "VistrelServeModule";

struct ServeModule {
    std::size_t size = sizeof(ServeModule);
    // web::Serve.
    int (*serve)(const web::ServeOptions& options,
                 const std::function<void(const std::string&)>& announce);
};

}  // namespace cli
