// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop's notification server for tests: owns org.freedesktop.Notifications on the session
// bus of $DBUS_SESSION_BUS_ADDRESS, appends "SUMMARY|BODY|URGENCY" a line to the file of its
// argument for every Notify, and answers with an id. Prints "ready" once it owns the name.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char* g_log = nullptr;
std::uint32_t g_next = 1;

int Notify(sd_bus_message* m, void*, sd_bus_error*) {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -1;
    sd_bus_message_skip(m, "as");
    int urgency = -1;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") >= 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (std::string(key) == "urgency") {
                std::uint8_t u = 0;
                sd_bus_message_read(m, "v", "y", &u);
                urgency = u;
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    if (std::FILE* f = std::fopen(g_log, "a")) {
        std::fprintf(f, "%s|%s|%d\n", summary, body, urgency);
        std::fclose(f);
    }
    return sd_bus_reply_method_return(m, "u", g_next++);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_log = argv[1];
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return 1;
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", kVtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
    }
}
