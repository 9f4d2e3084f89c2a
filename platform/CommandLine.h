#pragma once
// The program's command line, split as the launcher has always split it: blanks and control
// characters separate arguments, double quotes group blanks into one argument and are removed.

#include <string>
#include <string_view>
#include <vector>

namespace tovu::platform {

// Portable: splits a command-line text (UTF-8). The first element is what precedes the first
// separator (the program name, when the text is a whole command line).
std::vector<std::string> splitCommandLine(std::string_view text);

// The argument at `index` (0 = the program), empty when there is none. Windows reads the wide
// command line; POSIX takes argv as given (set by initCommandLine).
std::string commandLineArgument(std::size_t index);

// The parameters as one text, as the program received them (a test aid: what a started program
// was handed). Windows: the command line after the program's token and the separators that
// follow it; POSIX: the arguments after the program joined with blanks.
std::string rawParameterText();

// The arguments as the system splits them, the program first and empty ones kept: for the tools,
// whose users quote as their shell does. The launcher keeps commandLineArgument's rules. Windows:
// CommandLineToArgvW on GetCommandLineW; POSIX: argv as given (set by initCommandLine).
std::vector<std::string> systemArguments();

// POSIX only needs this: remembers argc/argv for commandLineArgument and systemArguments.
void initCommandLine(int argc, char** argv);

}  // namespace tovu::platform
