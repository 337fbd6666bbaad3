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
    std::string conninfo;  // as given, for libpq
    std::string shown;     // for messages: the same without any password
};

// False with error set when text is empty, is not an address libpq reads, or carries a
// password (then error says where passwords belong). The error never repeats a password.
bool ParseServerAddress(std::string_view text, ServerAddress& address, std::string& error);

// text with any password taken out: the user-info password and the password parameter of a
// URI, the password word of key=value words.
std::string WithoutPassword(std::string_view text);

}  // namespace archive::pg
