// URLs and files given on the command line (or handed over by a second
// instance) become open-URL and open-file events. Private to the framework.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelo {

// Whether the application handles URLs of the scheme: declared when the
// program was built, or registered while it runs.
bool handlesScheme(std::string_view scheme);
// Adds a scheme to the ones registered while running.
void registerScheme(std::string_view scheme);

// The arguments that are URLs of handled schemes, in order.
std::vector<std::string> urlArgs(const std::vector<std::string>& args);
// The arguments that name existing regular files with one of the document
// extensions the program was built with, as absolute paths.
std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& workingDir);
// fileArgs for a comma-separated list of lower-case extensions without dots.
std::vector<std::string> fileArgsWith(const std::vector<std::string>& args, const std::string& workingDir,
                                      std::string_view extensions);

// Fires the open-URL listeners for every URL argument, then the open-file
// listeners for every file argument.
void deliverArgs(const std::vector<std::string>& args, const std::string& workingDir);
// deliverArgs for the process's own arguments and its working directory at start.
void launchArgs();

}  // namespace qelo
