// Saving the response to a custom-scheme URL into a file, when the web view
// decides that the response is a download.
#include <fcntl.h>

#include "base/encoding.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mime.h"
#include "base/url.h"
#include "qelo/loop.h"
#include "qelo/protocol.h"
#include "qelo/protocol_internal.h"

namespace qelo {

std::string downloadName(const std::string& disposition, const std::string& url) {
  if (base::Result<base::mime::MediaType> mt = base::mime::ParseMediaType(disposition); mt.ok()) {
    if (auto it = mt->Params.find("filename"); it != mt->Params.end() && !it->second.empty()) return it->second;
  }
  base::Result<base::Url> u = base::ParseUrl(url);
  if (!u.ok()) return "";
  return base::fs::Base(u->Path);
}

// A status of 400 or more fails the download before a destination is asked for. Otherwise the task
// waits for the main thread's answer; an empty path leaves file_ closed and err_ empty, which
// finish takes as cancelled.
void downloadWriter::WriteHeader(int code) {
  if (wrote_) return;
  wrote_ = true;
  if (code >= 400) {
    err_ = base::Errorf("qelo: downloading %s: %d %s", url_, code, base::http::StatusText(code));
    return;
  }
  std::string name = suggestedName();
  path_ = onMainValue([&] { return hooks_.started(url_, name); });
  if (!path_.empty()) open();
}

std::string downloadWriter::suggestedName() const { return downloadName(header_.Get("Content-Disposition"), url_); }

// The bytes go to a new file beside the destination, made with the mode the
// destination would get, so that nothing the user chose to replace is lost
// before the download has arrived whole.
void downloadWriter::open() {
  std::string dir = base::fs::Dir(path_);
  std::string base = base::fs::Base(path_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    base::Result<std::string> random = base::RandomBytes(6);
    if (!random.ok()) {
      err_ = random.error();
      return;
    }
    // Six random bytes make 12 hex digits, put between the destination's name and .download.
    // Staying in the same folder lets the later Rename work without crossing file systems.
    std::string temp = base::fs::Join(dir, "." + base + "." + base::HexEncode(*random) + ".download");
    base::Result<base::fs::File> f = base::fs::OpenFile(temp, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (f.ok()) {
      temp_ = std::move(temp);
      file_ = std::move(*f);
      return;
    }
    // Only a name already taken, which O_EXCL refuses, is worth another try.
    if (!base::Is(f.error(), base::fs::ErrExist)) {
      err_ = f.error();
      return;
    }
  }
  err_ = base::Errorf("qelo: no free temporary name beside %s", path_);
}

base::Result<size_t> downloadWriter::Write(std::string_view data) {
  WriteHeader(200);
  // After a cancel or a failure the data is dropped but counted as written, so the handler can run
  // to its end and finish settles the outcome.
  if (!file_.IsOpen() || err_) return data.size();
  if (base::Error err = file_.Write(data)) {
    err_ = err;
    return err;
  }
  return data.size();
}

void downloadWriter::fail(base::Error err) {
  // Marks the header as written, so that the WriteHeader(200) downloadScheme calls next does not
  // ask for a destination after a failure.
  wrote_ = true;
  if (!err_) err_ = std::move(err);
}

void downloadWriter::finish() {
  if (file_.IsOpen()) {
    // Close comes before Rename, since it can still report a failed write. The first error is the
    // one kept, and it also stops the Rename.
    base::Error closeErr = file_.Close();
    if (!err_) err_ = closeErr;
    if (!err_) err_ = base::fs::Rename(temp_, path_);
    if (err_) (void)base::fs::Remove(temp_);
    // The member hooks_ refers to the caller's object, which may be gone when the posted lambda
    // runs, hence the copy.
    auto hooks = hooks_;
    postMain([hooks, url = url_, path = path_, err = err_] { hooks.finished(url, path, err); });
    return;
  }
  // No file was opened: an error status, a failed open or an early exception is reported with an
  // empty path.
  if (err_) {
    auto hooks = hooks_;
    postMain([hooks, url = url_, err = err_] { hooks.finished(url, "", err); });
  }
}

void downloadScheme(const downloadHooks& hooks, const std::string& url) {
  base::http::Handler h = Protocol.handlerFor(url);
  base::Result<base::http::Request> r = requestRecord(base::Background(), "GET", url);
  if (!r.ok() || !h) {
    postMain([hooks, url] { hooks.finished(url, "", base::Errorf("qelo: cannot download %s", url)); });
    return;
  }
  r->RequestURI = r->URL.RequestURI();
  downloadWriter w(hooks, url);
  try {
    h(w, *r);
  } catch (const std::exception& e) {
    base::Logf("qelo: panic serving %s: %v\n%s", url, e.what(), base::CurrentStack());
    w.fail(base::Errorf("qelo: downloading %s: %s", url, e.what()));
  } catch (...) {
    base::Logf("qelo: panic serving %s: %v\n%s", url, "unknown exception", base::CurrentStack());
    w.fail(base::Errorf("qelo: downloading %s: unknown exception", url));
  }
  // Matters when the handler wrote nothing: the destination is still asked for, and an empty file
  // is saved.
  w.WriteHeader(200);
  w.finish();
}

}  // namespace qelo
