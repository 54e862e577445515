// Serving files over HTTP: a read-only file tree addressed by slash-separated
// names, and the static file server over it (a file with its type and length,
// a folder's "index.html", byte ranges and conditional requests).
//
//   auto tree = base::http::Dir("/srv/site");          // names cannot leave the folder
//   base::http::ServeMux mux;
//   mux.Handle("/", base::http::FileServer(tree));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/time.h"

namespace base::http {

// An open file of a FileSystem.
class File {
 public:
  virtual ~File() = default;
  virtual Result<fs::FileInfo> Stat() = 0;
  // Up to n bytes from offset into buf; 0 at the end.
  virtual Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) = 0;
};

// A read-only tree of files. Names are slash-separated, relative to the
// tree's root, without "." or ".." elements, "." naming the root. Missing
// names fail with an error that matches fs::ErrNotExist.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<fs::FileInfo> Stat(std::string_view name) const = 0;
  virtual Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
};

// The tree under a folder of the disk. Names and symbolic links cannot lead
// out of it; the folder is opened on each use, so it may appear later.
std::shared_ptr<FileSystem> Dir(std::string path);

// The static file server over a tree: the request path, cleaned, names the
// file. "/x/index.html" is redirected to "/x/", a folder without its final
// slash to the name with one, a file with one to the name without; a folder
// serves its "index.html" (and is 404 without one).
Handler FileServer(std::shared_ptr<const FileSystem> tree);

// Answers with the content of an open file as the static file server does:
// Last-Modified (unless modTime is zero), preconditions (If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since, If-Range against the
// ETag the handler set), the type from the name's extension or sniffed unless
// set, ranges (multipart/byteranges for several), and no body for HEAD.
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Time modTime, int64_t size, File& content);

// A plain-text error answer: "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", the code, and the text with a line feed.
void WriteError(ResponseWriter& w, std::string_view text, int code);

// Offered by response writers that can hand buffered bytes over before the
// handler returns (streaming responses).
class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual void Flush() = 0;
};

// Dates in headers: "Mon, 02 Jan 2006 15:04:05 GMT".
inline constexpr std::string_view TimeFormat = "Mon, 02 Jan 2006 15:04:05 GMT";
// Reads a header date in any of the three formats HTTP/1.1 allows.
Result<Time> ParseTime(std::string_view text);

}  // namespace base::http
