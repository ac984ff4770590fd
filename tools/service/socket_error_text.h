// Why a connection to the broker failed, from the code a socket call left in errno (on Windows the WSAE...
// code, which libmosquitto puts there too), in the system's own words: Linux (socket_error_text_posix.cpp)
// strerror's, Windows (socket_error_text_win32.cpp) the system's message in its own language.
#pragma once

#include <string>

namespace zorvane::service {

std::string socketErrorText(int code);
// The code says the peer reset or closed the connection.
bool connectionCutCode(int code);

}  // namespace zorvane::service
