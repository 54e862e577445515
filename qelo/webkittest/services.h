// What the fixture application serves its pages: the bound services, the
// frontend (testdata/ under "qelo://localhost/") and a registered scheme
// ("app:"), and loopback HTTP servers for pages of other origins.
#pragma once

#include <string>
#include <vector>

namespace webkittest {

// Binds the services and registers the schemes; before the application runs.
void Serve();

// Values the last Echo.Count call has sent to its page so far.
int ChannelSent();

// The tags of the Echo.Mark calls that ran, in the order they ran.
std::vector<std::string> Marks();

// What /download.bin of a loopback server holds.
std::string DownloadBody();

// A loopback HTTP server that serves testdata/ on host (an address of
// 127.0.0.0/8); its base URL, "http://host:port/".
std::string ServeOn(const std::string& host);
// The same for the files of dir.
std::string ServeDir(const std::string& host, const std::string& dir);

}  // namespace webkittest
