// What the fixture application serves its pages: the bound services, the
// frontend (testdata/ under "qelo://localhost/") and a registered scheme
// ("app:"), and loopback HTTP servers for pages of other origins.
#pragma once

#include <memory>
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

// A loopback server on 127.0.0.3 whose pages answer only once the test lets
// them: until then a frame that loads one still shows its first empty
// document. Each page tells its parent that it has loaded, or the answers
// have no content when the test lets them go so. /redirect redirects at once
// to /blocked.html.
class HeldServer {
 public:
  HeldServer();
  ~HeldServer();
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  std::string URL(const std::string& path) const;
  // Waits until a page has been asked for since the last wait.
  bool WaitAsked() const;
  // Lets the pages asked for and to be asked for answer, with the status.
  void Release(int status = 200);

 private:
  struct state;
  std::shared_ptr<state> s_;
};

}  // namespace webkittest
