// The shared archive's address as the user gives it (the settings file's Archive/Url, or
// --archive on the command line): a connection URI such as postgresql://host/loggers, or
// libpq's key=value words (service=loggers). A password never comes from there: it would sit
// in the clear in a file or in the process list. libpq finds it itself in ~/.pgpass,
// $PGPASSFILE or a service file, and every message shows the address without one.
#pragma once

#include <string>
#include <string_view>

namespace archive::pg {

struct ServerAddress {
    std::string conninfo;  // as given, for libpq (with sslmode=verify-full added, see below)
    std::string shown;     // for messages: the same without any password
    std::string warning;   // "" or the risk of what the address asks for, for the user
};

// False with error set when text is empty, is not an address libpq reads, or carries a
// password (then error says where passwords belong). The error never repeats a password.
// A server reached over the network (not a Unix socket, not loopback) gets
// sslmode=verify-full unless the address or $PGSSLMODE names a mode: the password and the
// records then go only to the server whose certificate proves its name. A mode that allows
// less (disable, allow, prefer) for such a server sets warning.
bool ParseServerAddress(std::string_view text, ServerAddress& address, std::string& error);

// text with any password taken out: the user-info password and the password parameter of a
// URI, the password word of key=value words.
std::string WithoutPassword(std::string_view text);

}  // namespace archive::pg
