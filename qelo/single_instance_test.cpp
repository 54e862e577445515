/*
 * Exercises the single-instance lock from both ends over real Unix sockets. For the first
 * instance, a test takes the lock through App, plays a raw later launch with talk() and drains the
 * main queue by hand, because the test thread stands in for the main thread. For the later launch,
 * a plain socket or a peer process occupies the path while App asks for the lock. The lock state,
 * its timings and the listeners are process-wide, so the fixture sets up a fresh runtime folder
 * and restores the shared state afterwards. Tests with real processes need
 * QELO_SINGLE_INSTANCE_PEER at build time.
 */
#include "qelo/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/app_internal.h"
#include "qelo/deeplink.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/startup.h"
#include "testsupport/scoped_env.h"

namespace qelo {
namespace {

using testsupport::ScopedEnv;

// Resolves links in the path and falls back to the path as given. The process test compares a
// child's working folder as text with a path built from this one, and a folder reached through a
// link would have two spellings.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::optional<fileIdentity> identity(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return fileIdentity{st.st_dev, st.st_ino};
}

// Copies at most one byte less than sun_path holds, so the zeroed struct still ends the path with
// a NUL. A longer path would be cut rather than refused, so callers must pass short ones;
// socketPath() stays under 100 bytes.
sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
  return a;
}

// A socket bound at path, listening or (listen false) left as a dead file.
int bindAt(const std::string& path, bool listen) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (listen && ::listen(fd, 8) != 0) return -1;
  // Closing a bound socket leaves its file in place, and a connect to that file is refused, just
  // as after an instance that died. The 0 returned here marks success and is not a descriptor to
  // close.
  if (!listen) {
    ::close(fd);
    return 0;
  }
  return fd;
}

// Reads until end of stream, an error or 10 s; nullopt when the time ran out.
std::optional<std::string> readToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An error counts as the end of the stream, like a close. When the first instance closes with
    // bytes still unread, as with a message over the cap, this read can fail with ECONNRESET
    // although the conversation ended as intended.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Whether something listens at path.
bool listening(const std::string& path) {
  // The connect succeeds once the connection is queued, so nobody has to accept it. Where the real
  // accept task serves the path, it reads an empty message, which is not JSON, and drops it; the
  // probe posts nothing to the main thread.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address(path);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

bool isSocket(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// What a raw later launch saw of the first instance.
struct answer {
  bool connected = false;
  bool closed = false;  // the first instance ended the conversation in time
  bool ack = false;
};

// Connects to path as a later launch would, sends bytes and, when finish is
// set, shuts the sending side down; then reads until the first instance closes.
answer talk(const std::string& path, const std::string& bytes, bool finish) {
  // Blocks the test thread, the same one that later drains the main queue. The acknowledgement
  // seen here therefore comes from the receiving task and not from the delivery, and once this
  // returns with ack set the hand-over is already queued.
  answer a;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = address(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return a;
  }
  a.connected = true;
  // Bounds a send that blocks because the other side stopped reading: after 10 s it fails and the
  // loop below ends. MSG_NOSIGNAL likewise turns a closed peer into an error, where SIGPIPE would
  // end the whole test run.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the first instance stopped reading
    sent += static_cast<size_t>(n);
  }
  if (finish) ::shutdown(fd, SHUT_WR);
  std::optional<std::string> got = readToEnd(fd);
  ::close(fd);
  a.closed = got.has_value();
  a.ack = got && !got->empty() && (*got)[0] == handOverAck;
  return a;
}

std::string jsonText(const std::string& s) { return base::json::Marshal(s).value_or("?"); }

// Every test here runs with its own runtime folder, so sockets never meet
// those of other tests or of real applications.
class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    auto tmp = base::fs::MkdirTemp("", "qelo-si-");
    ASSERT_TRUE(tmp.ok()) << tmp.error().Text();
    dir = realPath(*tmp);
    xdg.emplace("XDG_RUNTIME_DIR", dir.c_str());
    // The record in force is kept before it is replaced, for TearDown to put back. Just the two
    // conversation deadlines are shortened, so a sender that never finishes costs about 0.3 s
    // instead of 2 s; the other waits keep their defaults.
    saved = singleInstanceTiming();
    singleInstanceTimings t;
    t.receiveDeadline = 300 * base::Millisecond;
    t.handOverDeadline = 300 * base::Millisecond;
    setSingleInstanceTiming(t);
    removeListener = App.OnSecondInstance([this](const std::vector<std::string>& args, const std::string& wd) {
      received.push_back({args, wd});
    });
  }

  void TearDown() override {
    // The order matters. The release comes first, while the folder still exists, because it opens
    // a lock file beside the socket. The fixture's listener goes before the drain, so hand-overs
    // still queued are used up here without touching this fixture or reaching the next test.
    releaseSingleInstanceLock();
    removeListener();
    mainQueue().drain();
    setSingleInstanceTiming(saved);
    xdg.reset();
    (void)base::fs::RemoveAll(dir);
  }

  // Worked out from the environment on each call, so it must be read under the same
  // XDG_RUNTIME_DIR and TMPDIR as the request it is compared with.
  std::string socketPath() { return singleInstanceSocket(singleInstanceKey(App.Name(), packageInfo())); }

  bool held() {
    std::lock_guard lock(singleInstance().mu);
    return singleInstance().held;
  }

  // Runs what hand-overs posted to the main thread (this thread).
  void runPosted() { mainQueue().drain(); }

  std::string dir;
  std::optional<ScopedEnv> xdg;
  singleInstanceTimings saved;
  Remover removeListener;
  std::vector<std::pair<std::vector<std::string>, std::string>> received;
};

TEST(SingleInstanceDefaults, RealWaits) {
  singleInstanceTimings t;
  EXPECT_EQ(t.connectWait, base::Second);
  EXPECT_EQ(t.retryStep, 20 * base::Millisecond);
  EXPECT_EQ(t.handOverDeadline, 2 * base::Second);
  EXPECT_EQ(t.receiveDeadline, 2 * base::Second);
  EXPECT_EQ(maxHandOver, 1048576u);
}

TEST(SingleInstanceNames, KeyAndSocketPath) {
  platform::PackageInfo pkg{"Orvanta", "1.0", "com.orvanta.agent"};
  platform::PackageInfo noID{"Orvanta", "1.0", ""};
  EXPECT_EQ(singleInstanceKey("Orvanta", pkg), "com.orvanta.agent\nOrvanta");
  EXPECT_EQ(singleInstanceKey("Orvanta Preview", pkg), "com.orvanta.agent\nOrvanta Preview");
  EXPECT_EQ(singleInstanceKey("Orvanta", noID), "Orvanta");
  EXPECT_EQ(singleInstanceKey("Orvanta", std::nullopt), "Orvanta");

  // SHA-256("abc") begins ba7816bf8f01.
  const std::string file = "/qelo-501/qelo-501-ba7816bf8f01.sock";
  // The file part is 36 bytes, so longDir's 93 bytes make 129. edge is a slash and 99 - 36 - 1 =
  // 62 letters, 63 bytes in all, which gives 99 and passes the "shorter than 100" test; one more
  // letter gives 100 and moves the choice on to the next candidate.
  const std::string longDir = "/var/folders/" + std::string(80, 'x');  // with the file: 100 bytes or more
  const std::string edge = "/" + std::string(99 - file.size() - 1, 'e');  // with the file: exactly 99 bytes
  const std::string over = edge + "e";                                     // exactly 100 bytes
  struct Case {
    const char* name;
    std::string xdg, tmp, want;
  } cases[] = {
      {"the runtime folder wins", "/run/user/501", "/var/tmp", "/run/user/501" + file},
      {"a trailing slash does not double", "/run/user/501/", "", "/run/user/501" + file},
      {"no runtime folder: TMPDIR", "", "/var/tmp/", "/var/tmp" + file},
      {"no runtime folder and no TMPDIR: /tmp", "", "", "/tmp" + file},
      {"a long runtime folder falls through to TMPDIR", longDir, "/var/tmp", "/var/tmp" + file},
      {"a long TMPDIR falls through to /tmp", "", longDir, "/tmp" + file},
      {"99 bytes still fit", edge, "/var/tmp", edge + file},
      {"100 bytes do not", over, "/var/tmp", "/var/tmp" + file},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(singleInstanceSocketFor("abc", 501, c.xdg, c.tmp), c.want) << c.name;
  }
  EXPECT_EQ(std::string(edge + file).size(), 99u);
  // Another name of the same application is another lock.
  EXPECT_NE(singleInstanceSocketFor(singleInstanceKey("Orvanta", pkg), 501, "", ""),
            singleInstanceSocketFor(singleInstanceKey("Orvanta Preview", pkg), 501, "", ""));
}

TEST_F(SingleInstance, FirstInstanceReceivesAcknowledgesOrDrops) {
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  ASSERT_TRUE(held());
  const std::string path = socketPath();

  // A message of exactly the cap, and one byte more.
  const std::string head = "{\"args\":[\"", tail = "\"],\"workingDir\":\"/w\"}";
  // head is 10 bytes and tail 21, so filler is 1048576 - 31 = 1048545 bytes and atCap meets the
  // cap to the byte. For overCap the reader stops after 1048576 bytes, which lack the closing
  // brace, so decoding fails. Reaching the cap is not an error in itself; the decoder decides.
  const std::string filler(maxHandOver - head.size() - tail.size(), 'x');
  const std::string atCap = head + filler + tail;
  const std::string overCap = head + filler + "x" + tail;

  struct Case {
    const char* name;
    std::string bytes;
    bool finish;
    bool wantAck;
    std::vector<std::string> wantArgs;
    std::string wantDir;
  } cases[] = {
      {"a whole message reaches the listeners and is acknowledged",
       R"({"args":["--open","a b","orvanta://x"],"workingDir":"/home/u"})", true, true,
       {"--open", "a b", "orvanta://x"}, "/home/u"},
      {"no arguments: an empty list and the sender's folder", R"({"args":[],"workingDir":"/w"})", true, true, {},
       "/w"},
      {"names match exactly; other members are ignored", R"({"Args":["a"],"workingDir":"/w","x":1})", true, true, {},
       "/w"},
      {"a message of exactly the cap is delivered", atCap, true, true, {filler}, "/w"},
      {"a message over the cap is dropped", overCap, true, false, {}, ""},
      {"a message that does not decode is dropped", R"({"args":"--open"})", true, false, {}, ""},
      {"a peer that never finishes writing is dropped at the deadline", R"({"args":["a")", false, false, {}, ""},
  };
  for (const Case& c : cases) {
    received.clear();
    // In the unfinished row the sending side stays open, so the first instance's read ends at the
    // 300 ms receive deadline. It then closes the connection with nothing posted, which shows here
    // as closed without an acknowledgement.
    answer a = talk(path, c.bytes, c.finish);
    ASSERT_TRUE(a.connected) << c.name;
    EXPECT_TRUE(a.closed) << c.name << ": the first instance kept the connection open";
    EXPECT_EQ(a.ack, c.wantAck) << c.name;
    runPosted();  // an acknowledged hand-over was posted before the answer
    if (!c.wantAck) {
      EXPECT_TRUE(received.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(received.size(), 1u) << c.name;
    EXPECT_EQ(received[0].first, c.wantArgs) << c.name;
    EXPECT_EQ(received[0].second, c.wantDir) << c.name;
  }
  EXPECT_TRUE(held());
}

TEST_F(SingleInstance, HandOversReachListenersInPostingOrder) {
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  const std::string path = socketPath();
  std::vector<std::string> order;
  Remover second = App.OnSecondInstance(
      [&](const std::vector<std::string>& args, const std::string&) { order.push_back("second:" + args.at(0)); });
  // Each talk() returns after its hand-over was acknowledged, and posting comes before
  // acknowledging, so the queue holds 1, 2, 3 in that order. Overlapping connections would run in
  // a task each, with no fixed order between them.
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_TRUE(talk(path, std::string(R"({"args":[")") + id + R"("],"workingDir":""})", true).ack);
  }
  runPosted();
  second();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].first, std::vector<std::string>{"3"});
  EXPECT_EQ(order, (std::vector<std::string>{"second:1", "second:2", "second:3"}));
}

TEST_F(SingleInstance, HandedOverURLsBecomeOpenEventsAfterTheListeners) {
  registerScheme("qelo-si-test");
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  std::vector<std::string> order;
  Remover second = App.OnSecondInstance(
      [&](const std::vector<std::string>& args, const std::string&) { order.push_back("second:" + args.at(0)); });
  Remover url = App.OnOpenURL([&](const std::string& u) { order.push_back("url:" + u); });
  // One hand-over with three arguments: the listeners run once with the whole list, and the
  // arguments are then passed on for opening. Only the URL of the registered scheme may become an
  // event; the file name and the unregistered scheme must leave no entry in order.
  ASSERT_TRUE(
      talk(socketPath(), R"({"args":["qelo-si-test://open/1","notes.txt","other://x"],"workingDir":"/w"})", true).ack);
  runPosted();
  second();
  url();
  EXPECT_EQ(order, (std::vector<std::string>{"second:qelo-si-test://open/1", "url:qelo-si-test://open/1"}));
}

// This process is the later launch; a plain socket at the lock's path plays
// the first instance and answers as each row says.
TEST_F(SingleInstance, LaterLaunchEndsOnlyWhenAcknowledged) {
  const std::string path = socketPath();
  ASSERT_EQ(::mkdir(base::fs::Dir(path).c_str(), 0700), 0);

  // Builds the exact bytes a launch should send: compact, args before workingDir, and starting at
  // index 1 to leave out the program path. Run with the one argument --x in /w, that is
  // {"args":["--x"],"workingDir":"/w"}.
  std::string want = "{\"args\":[";
  for (size_t i = 1; i < Args().size(); i++) {
    if (i > 1) want += ',';
    want += jsonText(Args()[i]);
  }
  want += "],\"workingDir\":" + jsonText(base::fs::Getwd().value_or("")) + "}";

  enum class reply { ack, close, silence };
  struct Case {
    const char* name;
    reply how;
    bool wantRunning;
  } cases[] = {
      {"acknowledged: the launch ends", reply::ack, false},
      {"closed without an answer: the launch runs on its own", reply::close, true},
      {"no answer before the deadline: the launch runs on its own", reply::silence, true},
  };
  for (const Case& c : cases) {
    int lfd = bindAt(path, true);
    ASSERT_GE(lfd, 0) << c.name;
    // Room for one message lets the task send what it read and go on to answer, without waiting
    // for the Recv that comes after the task has ended.
    base::Chan<std::string> got(1);
    base::WaitGroup wg;
    wg.Go([&] {
      pollfd p{lfd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return got.Send("no connection");
      int conn = ::accept(lfd, nullptr, nullptr);
      std::optional<std::string> msg = readToEnd(conn);
      got.Send(msg.value_or("timed out"));
      if (c.how == reply::ack) ::send(conn, &handOverAck, 1, MSG_NOSIGNAL);
      if (c.how == reply::silence) readToEnd(conn);  // until the launch gives up
      ::close(conn);
    });
    EXPECT_EQ(App.RequestSingleInstanceLock(), c.wantRunning) << c.name;
    // The rows depend on this too: with the lock held, the next request would return true at once
    // without connecting.
    EXPECT_FALSE(held()) << c.name << ": a launch that found another instance holds no lock";
    ASSERT_TRUE(wg.WaitFor(20 * base::Second)) << c.name;
    EXPECT_EQ(*got.Recv(), want) << c.name;
    ::close(lfd);
    ::unlink(path.c_str());
  }
}

TEST_F(SingleInstance, StaleFilesAreTakenOver) {
  const std::string path = socketPath();
  struct Case {
    const char* name;
    bool (*leave)(const std::string& path);
  } cases[] = {
      {"a socket file whose instance is gone",
       [](const std::string& p) { return bindAt(p, false) == 0; }},
      {"a plain file", [](const std::string& p) { return base::fs::WriteFile(p, "left over", 0600).ok(); }},
  };
  // A connect fails on both kinds of leftover, so the request takes the path as abandoned, unlinks
  // whatever is there and binds its own socket.
  for (const Case& c : cases) {
    // A release removes the socket file but not its folder, so from the second row on mkdir
    // reports EEXIST.
    ASSERT_EQ(::mkdir(base::fs::Dir(path).c_str(), 0700) == 0 || errno == EEXIST, true);
    ASSERT_TRUE(c.leave(path)) << c.name;
    ASSERT_TRUE(App.RequestSingleInstanceLock()) << c.name;
    EXPECT_TRUE(held()) << c.name;
    EXPECT_TRUE(isSocket(path)) << c.name;
    EXPECT_TRUE(talk(path, R"({"args":[],"workingDir":""})", true).ack) << c.name << ": not listening";
    runPosted();
    releaseSingleInstanceLock();
    EXPECT_FALSE(base::fs::Exists(path)) << c.name;
  }
}

TEST_F(SingleInstance, ReleaseRemovesOnlyItsOwnFile) {
  const std::string path = socketPath();
  struct Case {
    const char* name;
    // What happens to the file while the lock is held; returns a socket to
    // close afterwards, or -1.
    int (*meanwhile)(const std::string& path);
    bool wantFile;
  } cases[] = {
      {"untouched: the file goes", [](const std::string&) { return -1; }, false},
      {"replaced by another instance's socket: the replacement stays",
       [](const std::string& p) {
         ::unlink(p.c_str());
         // The new file sits at the same path but differs in device and inode from the one
         // recorded after listening. The release must then close its own listener and leave the
         // file alone.
         return bindAt(p, true);
       },
       true},
      {"removed by someone else: nothing to do", [](const std::string& p) {
         ::unlink(p.c_str());
         return -1;
       },
       false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(App.RequestSingleInstanceLock()) << c.name;
    ASSERT_TRUE(held()) << c.name;
    int other = c.meanwhile(path);
    // Read after the change and before the release, so that the comparison below shows the very
    // same file surviving, not one created again under that name.
    std::optional<fileIdentity> before = identity(path);
    releaseSingleInstanceLock();
    EXPECT_FALSE(held()) << c.name;
    EXPECT_EQ(base::fs::Exists(path), c.wantFile) << c.name;
    if (c.wantFile) {
      EXPECT_EQ(identity(path), before) << c.name;
      EXPECT_TRUE(listening(path)) << c.name << ": the replacement no longer listens";
    }
    releaseSingleInstanceLock();  // again: nothing happens
    EXPECT_EQ(base::fs::Exists(path), c.wantFile) << c.name;
    // A replacement left listening would be dialled by the next row's request, which would take it
    // for a running instance and not get the lock.
    if (other >= 0) ::close(other);
    ::unlink(path.c_str());
  }
  // The lock can be taken again, and once released nothing answers there.
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_TRUE(listening(path));
  releaseSingleInstanceLock();
  EXPECT_FALSE(listening(path));
}

TEST_F(SingleInstance, HolderAsksAgain) {
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  // The file's identity shows that the second request returned early: unlinking and binding again
  // would have put a new file at the path.
  std::optional<fileIdentity> first = identity(socketPath());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_EQ(identity(socketPath()), first);
}

TEST_F(SingleInstance, GenerationRunTouchesNothing) {
  // Any non-empty value makes the request return true before it looks at the lock state or the
  // disk. The fixture's runtime folder starts empty, so a missing subfolder proves that nothing
  // was created.
  ScopedEnv gen("QELO_GENERATE", "/tmp/qelo.d.ts");
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_FALSE(held());
  EXPECT_FALSE(base::fs::Exists(base::fs::Dir(socketPath())));
}

TEST_F(SingleInstance, LongRuntimeFolderFallsBackToTmpdir) {
  // The slash and 90 letters alone are 91 bytes, and the user folder and socket name add at least
  // 32 more, so this candidate cannot stay under 100 bytes and TMPDIR is tried next.
  std::string longDir = dir + "/" + std::string(90, 'r');
  ASSERT_TRUE(base::fs::MkdirAll(longDir, 0700).ok());
  std::string tmp = dir + "/t";
  ASSERT_TRUE(base::fs::MkdirAll(tmp, 0700).ok());
  ScopedEnv runtime("XDG_RUNTIME_DIR", longDir.c_str());
  ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  const std::string path = socketPath();
  // The inner Dir strips the socket name and the outer one the qelo-<uid> folder, leaving the
  // candidate folder that was chosen.
  EXPECT_EQ(base::fs::Dir(base::fs::Dir(path)), tmp);
  EXPECT_TRUE(talk(path, R"({"args":[],"workingDir":""})", true).ack);
  releaseSingleInstanceLock();
}

TEST_F(SingleInstance, FolderOnlyItsUserCanEnter) {
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  const std::string folder = base::fs::Dir(socketPath());
  auto info = base::fs::Lstat(folder);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->is_dir);
  EXPECT_EQ(info->mode & 0777, 0700u);
  releaseSingleInstanceLock();

  // A folder that lets others in is closed before use.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_TRUE(held());
  EXPECT_EQ(base::fs::Lstat(folder)->mode & 0777, 0700u);
  releaseSingleInstanceLock();

  // A link in its place is not followed: the launch runs without the lock.
  ASSERT_TRUE(base::fs::RemoveAll(folder).ok());
  // The link points at a real folder of this very user, which would pass the owner check if it
  // were followed. Refusing the link itself is what keeps the lock from being taken.
  ASSERT_TRUE(base::fs::Symlink(dir, folder).ok());
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_FALSE(held());
}

#ifdef QELO_SINGLE_INSTANCE_PEER
const char* const peerProgram = QELO_SINGLE_INSTANCE_PEER;

// Polls for up to 1000 x 10 ms, about 10 s, and returns the last text read whether or not the line
// appeared, so the caller has to look for the line again.
std::string waitForOutput(const std::string& file, const std::string& line) {
  std::string text;
  for (int i = 0; i < 1000; i++) {
    text = base::fs::ReadFile(file).value_or("");
    if (text.find(line) != std::string::npos) break;
    (void)base::Sleep(base::Background(), 10 * base::Millisecond);
  }
  return text;
}

// Real launches of one application, two at a time, released at the same instant.
TEST(SingleInstanceProcesses, SimultaneousLaunchesLeaveOneRunning) {
  auto tmp = base::fs::MkdirTemp("", "qelo-si-race-");
  ASSERT_TRUE(tmp.ok());
  const std::string dir = realPath(*tmp);
  ScopedEnv xdg("XDG_RUNTIME_DIR", dir.c_str());
  const std::string path = singleInstanceSocketFor("qelo_single_instance_peer", ::getuid(), dir, "");

  // All rounds share one socket path, so each starts from what the previous keeper left there; the
  // check for the file at the end of a round guards the next one too.
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string start = std::to_string(base::Now().Add(400 * base::Millisecond).UnixNano());
    struct launch {
      std::string id, wd, out;
      std::optional<base::Process> proc;
      std::string output;
    } launches[2];
    for (int i = 0; i < 2; i++) {
      launch& l = launches[i];
      l.id = "--id=" + std::to_string(round) + (i == 0 ? "a" : "b");
      l.wd = dir + "/wd-" + std::to_string(round) + "-" + std::to_string(i);
      l.out = l.wd + ".out";
      ASSERT_TRUE(base::fs::Mkdir(l.wd, 0700).ok());
      auto p = base::Process::Start({.Path = peerProgram, .Args = {"instance", start, l.id}, .Dir = l.wd},
                                    base::Process::Output::File, l.out);
      ASSERT_TRUE(p.ok()) << p.error().Text();
      l.proc.emplace(std::move(*p));
    }
    for (launch& l : launches) {
      base::Error err = l.proc->WaitFor(30 * base::Second);
      EXPECT_FALSE(err) << err.Text();
      l.output = base::fs::ReadFile(l.out).value_or("");
    }
    int handed = 0;
    // Tries each launch in the role of the one that handed over. In round 3, if 3b printed
    // "handed-over", 3a must have received 3b's arguments and working folder and then quit. A
    // count of 0 means no launch handed over, and 2 means both did and none kept running.
    for (int i = 0; i < 2; i++) {
      const launch& keeper = launches[i];
      const launch& other = launches[1 - i];
      if (other.output != "handed-over\n") continue;
      handed++;
      EXPECT_EQ(keeper.output, "running\nsecond [\"instance\",\"" + start + "\",\"" + other.id + "\"] " +
                                   jsonText(other.wd) + "\nquit\n");
    }
    EXPECT_EQ(handed, 1) << "first: " << launches[0].output << "second: " << launches[1].output;
    EXPECT_FALSE(base::fs::Exists(path)) << "the keeper's quit leaves its socket file behind";
    if (HasFailure()) break;
  }
  (void)base::fs::RemoveAll(dir);
}

// The peer program switches to another user, which only root may do.
bool canSwitchUsers() { return ::geteuid() == 0; }
// Needs only to differ from the user running the tests, which is root whenever this is used.
constexpr uid_t nobody = 65534;

TEST_F(SingleInstance, LaterLaunchRefusesAListenerOfAnotherUser) {
  if (!canSwitchUsers()) GTEST_SKIP() << "needs root to run a listener as another user";
  const std::string path = socketPath();
  ASSERT_EQ(::mkdir(base::fs::Dir(path).c_str(), 0700), 0);
  struct Case {
    const char* name;
    uid_t uid;
    bool wantRunning;
    bool wantMessage;
  } cases[] = {
      {"a listener of our own user takes the hand-over", ::geteuid(), false, true},
      {"a listener of another user is told nothing", nobody, true, false},
  };
  for (const Case& c : cases) {
    const std::string out = dir + "/listener-" + std::to_string(c.uid) + ".out";
    auto p = base::Process::Start({.Path = peerProgram, .Args = {"listen-as", std::to_string(c.uid), path}},
                                  base::Process::Output::File, out);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    // Without this wait the request could run before the peer listens, find nobody at the path and
    // take the lock itself.
    ASSERT_NE(waitForOutput(out, "listening\n").find("listening\n"), std::string::npos) << c.name;
    EXPECT_EQ(App.RequestSingleInstanceLock(), c.wantRunning) << c.name;
    EXPECT_FALSE(held()) << c.name;
    EXPECT_FALSE(p->WaitFor(30 * base::Second)) << c.name;
    std::string text = base::fs::ReadFile(out).value_or("");
    // The peer's "received 0" stands for a connection that carried no bytes. The user check comes
    // before the first send, so a foreign listener must not learn even the command line.
    EXPECT_EQ(text.find("received 0\n") == std::string::npos, c.wantMessage) << c.name << ": " << text;
    EXPECT_TRUE(base::fs::Exists(path)) << c.name << ": another's socket file is not ours to delete";
    ::unlink(path.c_str());
  }
}

TEST_F(SingleInstance, FirstInstanceRefusesAHandOverFromAnotherUser) {
  if (!canSwitchUsers()) GTEST_SKIP() << "needs root to run a later launch as another user";
  // A folder everyone may enter, so that only the credential check stands in the way.
  auto open = base::fs::MkdirTemp("/tmp", "qelo-si-open-");
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(::chmod(open->c_str(), 0755), 0);
  const std::string path = *open + "/s.sock";
  int fd = bindAt(path, true);
  ASSERT_GE(fd, 0);
  // Connecting to a Unix socket needs write permission on its file, so the other user must be
  // given it to get as far as the credential check.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // Built directly instead of through RequestSingleInstanceLock, which would put the socket in a
  // 0700 folder that the other user cannot enter. The listener owns fd from here on, so the test
  // does not close it.
  auto l = std::make_shared<instanceListener>(fd);
  base::Go([l] { acceptSecondInstances(l); });

  struct Case {
    const char* name;
    uid_t uid;
    std::string want;
  } cases[] = {
      {"a launch of our own user is acknowledged", ::geteuid(), "ack\n"},
      {"a launch of another user is refused", nobody, "no-ack\n"},
  };
  for (const Case& c : cases) {
    received.clear();
    const std::string out = dir + "/launch-" + std::to_string(c.uid) + ".out";
    auto p = base::Process::Start({.Path = peerProgram,
                                   .Args = {"hand-over-as", std::to_string(c.uid), path,
                                            R"({"args":["--from-peer"],"workingDir":"/p"})"}},
                                  base::Process::Output::File, out);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    EXPECT_FALSE(p->WaitFor(30 * base::Second)) << c.name;
    EXPECT_EQ(base::fs::ReadFile(out).value_or(""), c.want) << c.name;
    runPosted();
    // The listeners are process-wide, so the fixture's one records deliveries from this hand-made
    // listener too. A refused hand-over must leave nothing queued for the main thread.
    EXPECT_EQ(received.size(), c.want == "ack\n" ? 1u : 0u) << c.name;
  }
  l->close();
  (void)base::fs::RemoveAll(*open);
}
#else
// Fails instead of skipping, so a build without the peer program cannot pass while the process
// tests are absent.
TEST(SingleInstanceProcesses, PeerProgramIsBuilt) {
  FAIL() << "qelo/testdata is not part of the build: the tests with real processes cannot run";
}
#endif

}  // namespace
}  // namespace qelo
