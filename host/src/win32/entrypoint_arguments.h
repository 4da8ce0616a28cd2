// The program's command-line arguments as the Dart entry point receives them.
#pragma once

#include <string>
#include <vector>

// Every argument after the program name, as UTF-8; an argument that is not valid UTF-16 becomes an
// empty string in its place. Empty when the command line cannot be split.
std::vector<std::string> CollectEntrypointArguments();

// The same for a given command line, split by the system's rules.
std::vector<std::string> EntrypointArgumentsFromCommandLine(const wchar_t* command_line);
