#pragma once

#include <cstdio>
#include <string>

// Where the player's own lines go, apart from what the libraries print.
//
// The video library writes its log lines on standard error and its trace
// lines on standard output, whatever its log level; Qt and FFmpeg write
// their messages on standard error. sendLibrariesTo() moves the process's
// standard output and error into a file, and keeps the console for the
// player's own lines (screenshot:, stats:, warnings and errors), which are
// written through out() and err().
//
// Call sendLibrariesTo() from main before any other thread starts; out() and
// err() from any thread afterwards (each line is one stdio call).
namespace PlayerConsole {

// false with *error set when the file cannot be written; nothing moved then.
bool sendLibrariesTo(const std::string& path, std::string* error);

// The console's standard output and error (the process's own until
// sendLibrariesTo()).
FILE* out();
FILE* err();

} // namespace PlayerConsole
