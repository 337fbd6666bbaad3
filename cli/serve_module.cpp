// SPDX-License-Identifier: GPL-3.0-or-later
// The serve module of vistrel-cli (vistrel-serve.so): the archive's web overview.
#include "cli/serve_module.h"

namespace {

constexpr cli::ServeModule kModule{sizeof(cli::ServeModule), &web::Serve};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* VistrelServeModule() {
    return &kModule;
}
