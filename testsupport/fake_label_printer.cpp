/*
 * Plays a label printer on a socket for tests: a connection's bytes are scanned for status,
 * identity and getvar queries, which are answered as they arrive, and the whole stream is kept as
 * a job once the peer has closed its side. serve() handles one connection, looping over the read,
 * nextQuery(), answer() and send(). The setters and serve() share the scripted behaviour, the
 * query log and the jobs under mu_, so a test can change the script between two queries of one
 * connection.
 */
#include "testsupport/fake_label_printer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/format.h"

namespace testsupport {

namespace {

constexpr std::string_view kHostStatus = "~HS";
constexpr std::string_view kIdentity = "~HI";
constexpr std::string_view kGetvar = "! U1 getvar ";
constexpr base::Duration kByteGap = 2 * base::Millisecond;  // between the bytes of a split answer

// Wraps the text in the bytes 0x02 and 0x03 and adds a line end: "1234,0" becomes 10 bytes.
std::string frame(const std::string& text) { return "\x02" + text + "\x03\r\n"; }

const char* flag(bool set) { return set ? "1" : "0"; }

// One query found in what a connection has received.
struct foundQuery {
  size_t at = 0;      // where it starts
  size_t length = 0;  // its bytes, line end included
  std::string query;  // "~HS", "~HI" or "getvar <name>"
};

// The first complete query at or after pos; nothing when none has fully arrived.
std::optional<foundQuery> nextQuery(const std::string& got, size_t pos) {
  size_t best = std::string::npos;
  std::string_view which;
  for (std::string_view q : {kHostStatus, kIdentity, kGetvar}) {
    size_t at = got.find(q, pos);
    // npos is the largest size_t, so a query that was not found never wins. The earliest one does,
    // which keeps the answers in the order of the queries.
    if (at < best) {
      best = at;
      which = q;
    }
  }
  if (best == std::string::npos) return std::nullopt;
  if (which != kGetvar) return foundQuery{best, which.size(), std::string(which)};
  size_t lineEnd = got.find('\n', best);
  if (lineEnd == std::string::npos) return std::nullopt;  // the rest of the line is on its way
  std::string line = got.substr(best + kGetvar.size(), lineEnd - best - kGetvar.size());
  // If the line is "a.b" in its quotes and a carriage return, open is 0 and close is 4, so the
  // name is a.b. Without a pair of quotes the whole rest of the line is the name, carriage return
  // included.
  size_t open = line.find('"');
  size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  std::string name = close == std::string::npos ? line : line.substr(open + 1, close - open - 1);
  return foundQuery{best, lineEnd + 1 - best, "getvar " + name};
}

}  // namespace

FakeLabelPrinter::FakeLabelPrinter() = default;

// The connection callbacks use this object, so the listener is shut down before the members are
// destroyed.
FakeLabelPrinter::~FakeLabelPrinter() { listener_.Shutdown(); }

base::Error FakeLabelPrinter::Start(const std::string& ip, int port) {
  return listener_.Start(ip, port, [this](int fd) { serve(fd); });
}

void FakeLabelPrinter::Stop() { listener_.Stop(); }

std::string FakeLabelPrinter::Host() const { return base::Sprintf("%s:%d", listener_.Ip(), Port()); }

std::string FakeLabelPrinter::DeviceURI() const { return "socket://" + Host(); }

void FakeLabelPrinter::SetStatus(Status status) {
  std::lock_guard lock(mu_);
  behaviour_.status = status;
}

void FakeLabelPrinter::SetIdentity(const std::string& model, const std::string& firmware) {
  std::lock_guard lock(mu_);
  behaviour_.model = model;
  behaviour_.firmware = firmware;
}

void FakeLabelPrinter::SetVariable(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  behaviour_.variables[name] = value;
}

void FakeLabelPrinter::SetHostStatusAnswer(std::optional<std::string> raw) {
  std::lock_guard lock(mu_);
  behaviour_.hostStatusAnswer = std::move(raw);
}

void FakeLabelPrinter::SetIdentityAnswer(std::optional<std::string> raw) {
  std::lock_guard lock(mu_);
  behaviour_.identityAnswer = std::move(raw);
}

// An empty prefix silences every query; "getvar" silences only the variable queries.
void FakeLabelPrinter::SetSilent(bool silent, const std::string& prefix) {
  std::lock_guard lock(mu_);
  behaviour_.silent = silent;
  behaviour_.silentPrefix = prefix;
}

void FakeLabelPrinter::SetByteByByte(bool split) {
  std::lock_guard lock(mu_);
  behaviour_.byteByByte = split;
}

void FakeLabelPrinter::SetDropAfterAnswers(int n) {
  std::lock_guard lock(mu_);
  behaviour_.dropAfter = n;
}

void FakeLabelPrinter::SetSwitchOffAfter(std::optional<std::string> query) {
  std::lock_guard lock(mu_);
  behaviour_.switchOffAfter = std::move(query);
}

std::vector<std::string> FakeLabelPrinter::Queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

// Compares whole strings in the form nextQuery() builds, such as "~HS" or "getvar a.b".
size_t FakeLabelPrinter::QueryCount(const std::string& query) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count(queries_.begin(), queries_.end(), query));
}

std::vector<std::string> FakeLabelPrinter::Jobs() const {
  std::lock_guard lock(mu_);
  return jobs_;
}

bool FakeLabelPrinter::WaitForJobs(size_t n, base::Duration timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()),
                           [&] { return jobs_.size() >= n; });
}

size_t FakeLabelPrinter::Connections() const { return listener_.Connections(); }

bool FakeLabelPrinter::WaitForConnections(size_t n, base::Duration timeout) const {
  return listener_.WaitForConnections(n, timeout);
}

// Logs the query first, so one left unanswered still shows in Queries(). Silence wins over the raw
// answers, and a raw answer goes out as given, without frame().
std::optional<std::string> FakeLabelPrinter::answer(const std::string& query) {
  std::lock_guard lock(mu_);
  queries_.push_back(query);
  const behaviour& b = behaviour_;
  if (b.silent && query.compare(0, b.silentPrefix.size(), b.silentPrefix) == 0) return std::nullopt;
  if (query == kHostStatus) {
    if (b.hostStatusAnswer) return *b.hostStatusAnswer;
    const Status& s = b.status;
    // With paper out and not paused, the first frame starts with "030,1,0,1245".
    return frame(base::Sprintf("030,%s,%s,1245,000,0,0,0,000,0,0,0", flag(s.PaperOut), flag(s.Paused))) +
           frame(base::Sprintf("000,0,%s,%s,0,2,4,0,00000000,1,000", flag(s.HeadOpen), flag(s.RibbonOut))) +
           frame("1234,0");
  }
  if (query == kIdentity) {
    if (b.identityAnswer) return *b.identityAnswer;
    return frame(b.model + "," + b.firmware + ",8,8192KB");
  }
  // Only getvar queries get this far. The answer is the value in quotes, without frame(); an
  // unknown name gives a quoted question mark.
  std::string name = query.substr(std::string_view("getvar ").size());
  auto it = b.variables.find(name);
  return "\"" + (it == b.variables.end() ? std::string("?") : it->second) + "\"";
}

// False tells serve() to give the connection up; a short write counts as a failure. An empty
// answer never enters the loop, so a step of 0 cannot spin.
bool FakeLabelPrinter::send(int fd, const std::string& bytes, bool byteByByte) {
  size_t step = byteByByte ? 1 : bytes.size();
  for (size_t at = 0; at < bytes.size(); at += step) {
    size_t n = std::min(step, bytes.size() - at);
    // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would by default end
    // the test process.
    if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
    if (byteByByte && !listener_.Pause(kByteGap)) return false;
  }
  return true;
}

// Owns fd until the close at the end, so every way out of the loop has to lead there.
void FakeLabelPrinter::serve(int fd) {
  std::string got;
  size_t scanned = 0;     // queries before this point are answered
  size_t queryBytes = 0;  // bytes that belonged to queries
  int answers = 0;
  bool finished = false;  // the peer closed its side
  char buf[65536];
  for (bool open = true; open;) {
    ssize_t n = listener_.Read(fd, buf, sizeof buf);
    finished = n == 0;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // scanned moves only past complete queries, so one split between reads, "~H" and then "S", is
    // found when the rest arrives.
    while (auto q = nextQuery(got, scanned)) {
      scanned = q->at + q->length;
      queryBytes += q->length;
      auto reply = answer(q->query);
      // A silenced query still adds to queryBytes, but it neither counts towards dropAfter nor
      // switches the printer off.
      if (!reply) continue;
      int dropAfter;
      bool byteByByte;
      bool switchOff;
      {
        std::lock_guard lock(mu_);
        dropAfter = behaviour_.dropAfter;
        byteByByte = behaviour_.byteByByte;
        switchOff = behaviour_.switchOffAfter == q->query;
      }
      if (!send(fd, *reply, byteByByte)) {
        open = false;
        break;
      }
      // Comes after send(), so the query that triggers it still gets its answer.
      if (switchOff) Stop();
      // The count is per connection: with dropAfter at 2, the second answer is sent whole and the
      // connection then closed. Zero never drops.
      if (dropAfter > 0 && ++answers >= dropAfter) {
        open = false;
        break;
      }
    }
  }
  // A job needs a peer that closed its side and bytes beyond the queries. "~HS^XA^XZ" is 9 bytes
  // with 3 in queries and is kept, queries included; "~HS" alone is not. A failed read or a
  // dropped connection leaves no job.
  if (finished && got.size() > queryBytes) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(got));
    changed_.notify_all();
  }
  // Closed only once the job is kept, so it is there by the time CUPS calls
  // the job completed.
  ::close(fd);
}

}  // namespace testsupport
