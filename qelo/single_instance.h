// The single-instance lock: one running instance of an application per user,
// and the hand-over of a later launch's command line to that instance.
//
// The first instance listens on a Unix-domain socket in a folder that only its
// user can enter. A later launch connects, sends its arguments and working
// folder as one JSON message, and ends once the first instance acknowledges
// them with one byte; without that byte it goes on running on its own.
//
//   if (!qelo::App.RequestSingleInstanceLock()) return 0;   // handed over: end
//   qelo::App.OnSecondInstance([](const std::vector<std::string>& args, const std::string& wd) {
//     showMainWindow();
//   });
//
// Applications use those two members of Application; this header is the
// framework's own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/json.h"
#include "base/time.h"
#include "qelo/events.h"
#include "qelo/internal/platform/backend.h"

namespace qelo {

// The hand-over message, written compactly in this field order.
struct secondInstanceMessage {
  std::vector<std::string> Args;  // the launch's arguments without the program path
  std::string WorkingDir;         // "" when it could not be read
};
BASE_JSON_FIELDS(secondInstanceMessage, (Args, "args"), (WorkingDir, "workingDir"));

// The most a first instance reads of one hand-over.
inline constexpr size_t maxHandOver = 1 << 20;
// The byte a first instance answers with once the hand-over is on its way to
// the main thread.
inline constexpr char handOverAck = '\x06';

// The waits of the lock; the defaults are the real ones.
struct singleInstanceTimings {
  base::Duration connectWait = base::Second;            // one connection attempt
  base::Duration retryStep = 20 * base::Millisecond;    // attempt n sleeps n times this after "address in use"
  base::Duration handOverDeadline = 2 * base::Second;   // the later launch's whole conversation
  base::Duration receiveDeadline = 2 * base::Second;    // the first instance's read of one hand-over
  base::Duration launchLockWait = 3 * base::Second;     // for another launch's connect-or-listen step
};

// The record in force (a copy), and its replacement.
singleInstanceTimings singleInstanceTiming();
void setSingleInstanceTiming(const singleInstanceTimings& t);

// The lock's key: the package identifier, a line feed and the name when the
// package has an identifier; otherwise the name.
std::string singleInstanceKey(const std::string& name, const std::optional<platform::PackageInfo>& pkg);

// The socket path for the key, from XDG_RUNTIME_DIR, TMPDIR and the real user id.
std::string singleInstanceSocket(const std::string& key);
// The same from given values: the first candidate folder (xdgRuntimeDir, then
// tmpDir or "/tmp", then "/tmp") whose path is shorter than 100 bytes, else
// "/tmp". The socket lives in the user's folder "qelo-<uid>" inside it.
std::string singleInstanceSocketFor(const std::string& key, uid_t uid, const std::string& xdgRuntimeDir,
                                    const std::string& tmpDir);

// A socket file's identity.
struct fileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const fileIdentity&, const fileIdentity&) = default;
};

// A listening socket and the accept task that serves it.
class instanceListener {
 public:
  // Takes over a listening socket.
  explicit instanceListener(int fd);
  ~instanceListener();
  instanceListener(const instanceListener&) = delete;
  instanceListener& operator=(const instanceListener&) = delete;

  // Ends the accept task, waits for it to leave, and closes the socket; later
  // calls do nothing. Connections already accepted finish on their own.
  void close();

 private:
  friend void acceptSecondInstances(std::shared_ptr<instanceListener> l);

  int fd_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  bool closed_ = false;
  bool running_ = false;
  base::Signal left_;
};

// The accept task of the first instance: one task per connection, each of
// which reads one hand-over from a peer of the same user, posts it to the
// main thread and acknowledges it. Returns when the listener is closed or
// accepting fails.
void acceptSecondInstances(std::shared_ptr<instanceListener> l);

// The process-wide lock state.
struct singleInstanceState {
  std::mutex mu;  // guards the rest; held for a whole request or release
  std::shared_ptr<instanceListener> listener;
  std::string path;                     // the socket path last listened on
  std::optional<fileIdentity> identity; // read right after listening
  bool held = false;
};
singleInstanceState& singleInstance();

// Gives the lock up: closes the socket and removes its file, unless another
// instance has put its own file at the path since. Any number of times.
void releaseSingleInstanceLock();

// The second-instance listeners; not a part of the application record.
using secondInstanceListener = void(const std::vector<std::string>& args, const std::string& workingDir);
listeners<secondInstanceListener>& secondInstanceListeners();

}  // namespace qelo
