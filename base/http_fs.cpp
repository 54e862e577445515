/*
 * Answers HTTP requests with files from a tree, and supplies the tree that reads a folder of the
 * disk. A request goes from the handler made by FileServer to serveFile, which settles redirects
 * and finds the file or index page, and then to ServeContent, which handlers can also call
 * directly. There the preconditions come first, since they may end the request or drop its Range
 * header; then the ranges are parsed and the lengths worked out. Header fields must be complete
 * before WriteHeader, and a read that fails during the later copy can no longer change the status.
 */
#include "base/http_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/fs_root.h"
#include "base/mime.h"
#include "base/strconv.h"
#include "base/strings.h"

namespace base::http {

namespace {

// ---- the disk tree

class diskFile final : public File {
 public:
  diskFile(fs::File f, std::string name) : f_(std::move(f)), name_(std::move(name)) {}
  Result<fs::FileInfo> Stat() override {
    struct stat st {};
    if (::fstat(f_.Fd(), &st) != 0) return fs::MakePathError("stat", name_, errno);
    return fs::FileInfoOf(name_, st);
  }
  // Uses pread, which takes the offset as an argument and leaves the descriptor's own position
  // alone, so reads may come in any order. A call interrupted by a signal is repeated. A short
  // read is handed back as it is, and the caller must go on from there.
  Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) override {
    for (;;) {
      ssize_t got = ::pread(f_.Fd(), buf, n, offset);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return fs::MakePathError("read", name_, errno);
    }
  }

 private:
  fs::File f_;
  std::string name_;
};

// Keeps the folder's path and no open descriptor, so the const methods share no state that
// changes.
class dirTree final : public FileSystem {
 public:
  explicit dirTree(std::string path) : path_(std::move(path)) {}
  // Opens the file to ask for its details, so a file that cannot be opened for reading fails here
  // too.
  Result<fs::FileInfo> Stat(std::string_view name) const override {
    Result<std::unique_ptr<File>> f = Open(name);
    if (!f.ok()) return f.error();
    return (*f)->Stat();
  }
  Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    Result<fs::Root> root = fs::Root::Open(path_);
    if (!root.ok()) return root.error();
    // Opening through the root, not by a joined path string, is what makes a name or link that
    // leads outside fail; treeError turns that failure into a 404.
    Result<fs::File> f = root->OpenFile(name, O_RDONLY);
    if (!f.ok()) return f.error();
    return std::unique_ptr<File>(std::make_unique<diskFile>(std::move(*f), std::string(name)));
  }

 private:
  std::string path_;
};

// ---- conditions

// s without the spaces and tabs around it, as a view of s.
std::string_view trimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The outcome of one precondition. condNone means that its header is absent or does not apply,
// which lets checkPreconditions turn to the next one.
enum cond { condNone, condTrue, condFalse };

// The entity tag at the start of s ("..." or W/"...") and what follows it.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  s = trimView(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
  // The subtraction cannot wrap, since start is 2 only when s holds at least W/. Two more
  // characters are needed for the quotes, so "" is a valid tag and a lone quote is not.
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    // Spaces, control characters and 0x7F make the tag malformed. The pair of empty views tells
    // callers that there is no tag.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// A weak tag begins with W, so it fails even against itself: "a" matches "a", but W/"a" does not
// match W/"a".
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// The Unix epoch counts as unset too, so a file dated 1970-01-01 00:00:00 gets no Last-Modified
// field and compareDate gives nothing for it.
bool isZeroTime(const Time& t) { return t.IsZero() || t.Unix() == 0; }

// Walks a list of entity tags; match decides for one tag. "*" answers star.
cond scanTags(std::string_view list, cond star, cond onMatch, cond otherwise,
              const std::function<bool(std::string_view)>& match) {
  // Each pass shortens the list or leaves the loop. For "a", "b" the first pass tests "a", the
  // second drops the comma and the third tests "b". A malformed tag ends the walk, so tags after
  // it are not tested.
  for (;;) {
    list = trimView(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return star;
    auto [tag, rest] = scanETag(list);
    if (tag.empty()) break;
    if (match(tag)) return onMatch;
    list = rest;
  }
  return otherwise;
}

cond checkIfMatch(ResponseWriter& w, Request& r) {
  std::string im = r.Header.Get("If-Match");
  if (im.empty()) return condNone;
  std::string etag = w.Header().Get("Etag");
  // Without an Etag response field no tag can match strongly, so a list of plain tags fails the
  // condition and leads to a 412.
  return scanTags(im, condTrue, condTrue, condFalse, [&](std::string_view t) { return strongMatch(t, etag); });
}

cond checkIfNoneMatch(ResponseWriter& w, Request& r) {
  std::string inm = r.Header.Get("If-None-Match");
  if (inm.empty()) return condNone;
  std::string etag = w.Header().Get("Etag");
  // The answers are the reverse of If-Match: a tag that the client already holds makes the
  // condition fail, which is how a GET ends in a 304.
  return scanTags(inm, condFalse, condFalse, condTrue, [&](std::string_view t) { return weakMatch(t, etag); });
}

// Compares the file's time in whole seconds with a header date: -1, 0, 1,
// or nothing when the header is absent or unreadable.
std::optional<int> compareDate(const std::string& header, const Time& modTime) {
  if (header.empty() || isZeroTime(modTime)) return std::nullopt;
  Result<Time> t = ParseTime(header);
  if (!t.ok()) return std::nullopt;
  // Header dates carry no fraction. A file changed at 12:00:00.7 is announced as 12:00:00, and
  // without the truncation it would look newer than its own date and get no 304.
  return modTime.Truncate(Second).Compare(*t);
}

cond checkIfUnmodifiedSince(Request& r, const Time& modTime) {
  std::optional<int> c = compareDate(r.Header.Get("If-Unmodified-Since"), modTime);
  if (!c) return condNone;
  return *c <= 0 ? condTrue : condFalse;
}

bool isGetOrHead(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

cond checkIfModifiedSince(Request& r, const Time& modTime) {
  if (!isGetOrHead(r)) return condNone;
  std::optional<int> c = compareDate(r.Header.Get("If-Modified-Since"), modTime);
  if (!c) return condNone;
  // An equal date gives condFalse as well, so a client that sends back the Last-Modified value it
  // received gets a 304.
  return *c <= 0 ? condFalse : condTrue;
}

// A date must equal the file's time to the second; a later one is not enough. An unreadable value
// counts as a mismatch, which costs only the range, as the client then gets the whole content.
cond checkIfRange(ResponseWriter& w, Request& r, const Time& modTime) {
  if (!isGetOrHead(r)) return condNone;
  std::string ir = r.Header.Get("If-Range");
  if (ir.empty()) return condNone;
  if (auto [tag, rest] = scanETag(ir); !tag.empty()) {
    return strongMatch(tag, w.Header().Get("Etag")) ? condTrue : condFalse;
  }
  if (modTime.IsZero()) return condFalse;
  Result<Time> t = ParseTime(ir);
  if (!t.ok()) return condFalse;
  return t->Unix() == modTime.Unix() ? condTrue : condFalse;
}

// A 304 has no body, so the fields that describe one are removed. Last-Modified goes only when an
// Etag remains to identify the version.
void writeNotModified(ResponseWriter& w) {
  Header& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// True when the request is answered already; range gets the Range header
// that still applies.
bool checkPreconditions(ResponseWriter& w, Request& r, const Time& modTime, std::string& range) {
  cond c = checkIfMatch(w, r);
  // The date is consulted only when If-Match is absent, because a tag is the more exact test.
  // If-None-Match and If-Modified-Since are paired the same way below.
  if (c == condNone) c = checkIfUnmodifiedSince(r, modTime);
  if (c == condFalse) {
    w.WriteHeader(412);
    return true;
  }
  switch (checkIfNoneMatch(w, r)) {
    case condFalse:
      if (isGetOrHead(r)) {
        writeNotModified(w);
      } else {
        // For a method such as PUT a matching tag is a failed precondition, not a sign that the
        // client's copy is current.
        w.WriteHeader(412);
      }
      return true;
    case condNone:
      if (checkIfModifiedSince(r, modTime) == condFalse) {
        writeNotModified(w);
        return true;
      }
      break;
    case condTrue:
      break;
  }
  range = r.Header.Get("Range");
  if (!range.empty() && checkIfRange(w, r, modTime) == condFalse) range.clear();
  return false;
}

// ---- ranges

struct byteRange {
  int64_t start = 0;
  int64_t length = 0;
  std::string contentRange(int64_t size) const {
    // The last position is inclusive: start 2 and length 3 of 1000 bytes give "bytes 2-4/1000".
    return Sprintf("bytes %d-%d/%d", start, start + length - 1, size);
  }
};

const Error errInvalidRange = NewError("invalid range");
// Kept apart from errInvalidRange because ServeContent reports the size with this one and lets it
// pass for empty content.
const Error errNoOverlap = NewError("invalid range: failed to overlap");

// An empty result without an error stands for the whole content; an absent header gives it, and so
// does "bytes=" with nothing after it. One malformed part rejects the whole header.
Result<std::vector<byteRange>> parseRange(std::string_view s, int64_t size) {
  std::vector<byteRange> ranges;
  if (s.empty()) return ranges;
  constexpr std::string_view kBytes = "bytes=";
  if (!s.starts_with(kBytes)) return errInvalidRange;
  bool noOverlap = false;
  for (const std::string& part : Split(s.substr(kBytes.size()), ",")) {
    std::string_view ra = trimView(part);
    if (ra.empty()) continue;
    size_t dash = ra.find('-');
    if (dash == std::string_view::npos) return errInvalidRange;
    std::string_view start = trimView(ra.substr(0, dash));
    std::string_view end = trimView(ra.substr(dash + 1));
    byteRange br;
    if (start.empty()) {
      // "-n": the last n bytes.
      if (end.empty() || end[0] == '-') return errInvalidRange;
      Result<int64_t> n = ParseInt(end, 10, 64);
      if (!n.ok() || *n < 0) return errInvalidRange;
      // Of 1000 bytes, "-3" gives start 997 and length 3, while "-5000" is cut to 1000 and gives
      // start 0.
      int64_t last = std::min(*n, size);
      br.start = size - last;
      br.length = size - br.start;
    } else {
      Result<int64_t> first = ParseInt(start, 10, 64);
      if (!first.ok() || *first < 0) return errInvalidRange;
      // Noted and not refused at once, since another part may fit: "bytes=0-1,5000-" of 1000 bytes
      // keeps its first range.
      if (*first >= size) {
        noOverlap = true;
        continue;
      }
      br.start = *first;
      if (end.empty()) {
        br.length = size - br.start;
      } else {
        Result<int64_t> e = ParseInt(end, 10, 64);
        if (!e.ok() || br.start > *e) return errInvalidRange;
        // Of 1000 bytes, "998-5000" is cut to last byte 999, and the inclusive end makes the
        // length 999 - 998 + 1 = 2.
        int64_t lastByte = std::min(*e, size - 1);
        br.length = lastByte - br.start + 1;
      }
    }
    ranges.push_back(br);
  }
  if (noOverlap && ranges.empty()) return errNoOverlap;
  return ranges;
}

// Copies length bytes from offset to the writer; false when a write failed.
bool copyRange(ResponseWriter& w, File& f, int64_t offset, int64_t length) {
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(length, 32 * 1024)));
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    Result<size_t> n = f.ReadAt(buf.data(), want, offset);
    // Reading nothing while length remains means that the content ended before its stated size, as
    // when a file is shortened meanwhile. Without this test the loop would not end.
    if (!n.ok() || *n == 0) return false;
    if (!w.Write(std::string_view(buf.data(), *n)).ok()) return false;
    offset += static_cast<int64_t>(*n);
    length -= static_cast<int64_t>(*n);
  }
  return true;
}

// The target is relative, so the client resolves it against the address it asked for. The query is
// kept: /sub?x=1 gives sub/?x=1.
void localRedirect(ResponseWriter& w, Request& r, std::string target) {
  if (!r.URL.RawQuery.empty()) target += "?" + r.URL.RawQuery;
  w.Header().Set("Location", target);
  w.WriteHeader(301);
}

void treeError(ResponseWriter& w, const base::Error& err) {
  // A name that leads out of the tree is as absent as a missing one.
  if (Is(err, fs::ErrNotExist) || Is(err, fs::ErrPathEscapes)) return WriteError(w, "404 page not found", 404);
  if (Is(err, fs::ErrPermission)) return WriteError(w, "403 Forbidden", 403);
  WriteError(w, "500 Internal Server Error", 500);
}

// name: the cleaned request path, beginning with "/".
void serveFile(ResponseWriter& w, Request& r, const FileSystem& tree, const std::string& name) {
  const std::string& url = r.URL.Path;
  // Decided before the tree is asked, so the redirect is sent whether or not the page exists.
  if (url.ends_with("/index.html")) return localRedirect(w, r, "./");
  std::string treeName = name == "/" ? "." : name.substr(1);
  Result<std::unique_ptr<File>> f = tree.Open(treeName);
  if (!f.ok()) return treeError(w, f.error());
  Result<fs::FileInfo> info = (*f)->Stat();
  if (!info.ok()) return treeError(w, info.error());
  if (info->is_dir) {
    // Without the final slash, relative links in the index page would resolve against the parent
    // folder.
    if (url.empty() || url.back() != '/') return localRedirect(w, r, fs::Base(url) + "/");
    std::string index = (treeName == "." ? "" : treeName + "/") + "index.html";
    Result<std::unique_ptr<File>> ff = tree.Open(index);
    if (!ff.ok()) return treeError(w, ff.error());
    Result<fs::FileInfo> ii = (*ff)->Stat();
    if (!ii.ok() || ii->is_dir) return WriteError(w, "404 page not found", 404);
    return ServeContent(w, r, ii->name, ii->mod_time, ii->size, **ff);
  }
  // "/app.js/" gives "../app.js", which the client resolves to /app.js.
  if (!url.empty() && url.back() == '/') return localRedirect(w, r, "../" + fs::Base(url));
  ServeContent(w, r, info->name, info->mod_time, info->size, **f);
}

}  // namespace

std::shared_ptr<FileSystem> Dir(std::string path) { return std::make_shared<dirTree>(std::move(path)); }

Handler FileServer(std::shared_ptr<const FileSystem> tree) {
  return [tree](ResponseWriter& w, Request& r) {
    std::string path = r.URL.Path;
    // serveFile cuts the first character off the name, so the slash must be there.
    if (!path.starts_with('/')) path.insert(0, "/");
    serveFile(w, r, *tree, fs::Clean(path));
  };
}

void WriteError(ResponseWriter& w, std::string_view text, int code) {
  Header& h = w.Header();
  // A length set earlier would describe the content and not this message.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body.push_back('\n');
  (void)w.Write(body);
}

void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Time modTime, int64_t size, File& content) {
  // Set before the preconditions are checked, so that a 304 can carry it.
  if (!isZeroTime(modTime)) w.Header().Set("Last-Modified", modTime.UTC().Format(TimeFormat));
  std::string rangeHeader;
  if (checkPreconditions(w, r, modTime, rangeHeader)) return;

  std::string ctype;
  if (!w.Header().Has("Content-Type")) {
    ctype = mime::TypeByExtension(fs::Ext(name));
    if (ctype.empty()) {
      char head[512];
      Result<size_t> n = content.ReadAt(head, sizeof head, 0);
      if (!n.ok()) return WriteError(w, "seeker can't seek", 500);
      ctype = mime::DetectContentType(std::string_view(head, *n));
    }
    w.Header().Set("Content-Type", ctype);
  } else {
    ctype = w.Header().Get("Content-Type");
  }
  if (size < 0) return WriteError(w, "negative content size computed", 500);

  Result<std::vector<byteRange>> parsed = parseRange(rangeHeader, size);
  std::vector<byteRange> ranges;
  if (!parsed.ok()) {
    // For empty content this falls through with no ranges, and the answer is a 200 of length 0.
    if (Is(parsed.error(), errNoOverlap)) {
      // A client may add a range to every request, also of empty content.
      if (size != 0) {
        w.Header().Set("Content-Range", Sprintf("bytes */%d", size));
        return WriteError(w, parsed.error().Text(), 416);
      }
    } else {
      return WriteError(w, parsed.error().Text(), 416);
    }
  } else {
    ranges = std::move(*parsed);
  }
  // For example "bytes=0-999,0-0" of 1000 bytes adds up to 1001, so the answer is a plain 200.
  int64_t total = 0;
  for (const byteRange& br : ranges) total += br.length;
  // Ranges that ask for more than the whole are answered with the whole.
  if (total > size) ranges.clear();

  int code = 200;
  int64_t sendSize = size;
  std::string boundary;
  std::vector<std::string> partHeads;
  if (ranges.size() == 1) {
    code = 206;
    sendSize = ranges[0].length;
    w.Header().Set("Content-Range", ranges[0].contentRange(size));
  } else if (ranges.size() > 1) {
    code = 206;
    Result<std::string> random = RandomBytes(30);
    // The boundary must not occur inside a part; 30 random bytes make 60 hex digits, which makes
    // that very unlikely.
    boundary = random.ok() ? HexEncode(*random) : "qelo-byteranges";
    sendSize = 0;
    // The part heads are built before anything is sent, because Content-Length has to count them.
    // The first has no leading line break, as that break belongs to the delimiter closing the
    // previous part.
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string head = (i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                         ranges[i].contentRange(size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
      sendSize += static_cast<int64_t>(head.size()) + ranges[i].length;
      partHeads.push_back(std::move(head));
    }
    sendSize += static_cast<int64_t>(boundary.size()) + 8;  // "\r\n--" boundary "--\r\n"
    // Replaced only now, since the part heads above needed the content's own type.
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.Header().Set("Accept-Ranges", "bytes");
  if (w.Header().Get("Content-Encoding").empty()) w.Header().Set("Content-Length", Sprintf("%d", sendSize));
  w.WriteHeader(code);
  if (r.Method == "HEAD") return;
  if (partHeads.empty()) {
    int64_t start = ranges.empty() ? 0 : ranges[0].start;
    // The result is dropped because the status has already been sent.
    copyRange(w, content, start, sendSize);
    return;
  }
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!w.Write(partHeads[i]).ok()) return;
    // Stopping here also skips the closing boundary, so the client can tell that the body is
    // incomplete.
    if (!copyRange(w, content, ranges[i].start, ranges[i].length)) return;
  }
  (void)w.Write("\r\n--" + boundary + "--\r\n");
}

// Tries the preferred format first, and when none fits returns the error from that one.
Result<Time> ParseTime(std::string_view text) {
  Result<Time> t = Parse(TimeFormat, text);
  if (t.ok()) return t;
  if (Result<Time> t2 = Parse("Monday, 02-Jan-06 15:04:05 MST", text); t2.ok()) return t2;
  if (Result<Time> t3 = Parse("Mon Jan _2 15:04:05 2006", text); t3.ok()) return t3;
  return t.error();
}

}  // namespace base::http
