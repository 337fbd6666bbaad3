// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/desktop_notice.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cli {
namespace {

constexpr std::uint64_t kCallTimeoutUs = 2'000'000;
constexpr std::uint8_t kUrgencyCritical = 2;

// The part of sd-bus a notice needs, from the system's libsystemd, opened on the first notice.
struct SdBus {
    decltype(&sd_bus_open_user) openUser = nullptr;
    decltype(&sd_bus_set_method_call_timeout) setTimeout = nullptr;
    decltype(&sd_bus_call_method) callMethod = nullptr;
    decltype(&sd_bus_error_is_set) errorIsSet = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;
    decltype(&sd_bus_message_unref) messageUnref = nullptr;
    decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

const SdBus* LoadSdBus(std::string& error) {
    static SdBus bus;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failure = ::dlerror();
        } else if (!Bind(library, "sd_bus_open_user", bus.openUser) ||
                   !Bind(library, "sd_bus_set_method_call_timeout", bus.setTimeout) ||
                   !Bind(library, "sd_bus_call_method", bus.callMethod) ||
                   !Bind(library, "sd_bus_error_is_set", bus.errorIsSet) ||
                   !Bind(library, "sd_bus_error_free", bus.errorFree) ||
                   !Bind(library, "sd_bus_message_unref", bus.messageUnref) ||
                   !Bind(library, "sd_bus_flush_close_unref", bus.flushCloseUnref)) {
            failure = "libsystemd.so.0 lacks an sd-bus function";
        }
    }
    error = failure;
    return failure.empty() ? &bus : nullptr;
}

std::string Reason(int error, const SdBus& sd, const sd_bus_error* busError) {
    if (busError != nullptr && sd.errorIsSet(busError) && busError->message != nullptr)
        return busError->message;
    return std::strerror(error < 0 ? -error : error);
}

}  // namespace

bool SessionBusPresent() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<std::string> NotifyDesktop(const std::string& summary, const std::string& body) {
    std::string loadError;
    const SdBus* sd = LoadSdBus(loadError);
    if (sd == nullptr) return loadError;
    sd_bus* bus = nullptr;
    int r = sd->openUser(&bus);
    if (r < 0) return "no session bus: " + Reason(r, *sd, nullptr);
    sd->setTimeout(bus, kCallTimeoutUs);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
    r = sd->callMethod(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                       "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                       "vistrel-cli", std::uint32_t{0}, "dialog-warning", summary.c_str(),
                       body.c_str(), 0, 1, "urgency", "y", kUrgencyCritical, std::int32_t{-1});
    std::optional<std::string> failure;
    if (r < 0) failure = Reason(r, *sd, &error);
    sd->errorFree(&error);
    sd->messageUnref(reply);
    sd->flushCloseUnref(bus);
    return failure;
}

}  // namespace cli
