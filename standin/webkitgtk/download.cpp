// Downloads on WebKitGTK: each WebKitDownload the context starts is handed
// to the host of its page, which names its file (or cancels it) and hears
// how it ended, once.
#include "standin/webkitgtk/gtkpage.h"

namespace standin::engine {
namespace {

class gtkDownload final : public Download {
 public:
  gtkDownload(WebKitDownload* d, GtkPage* page)
      : d_(WEBKIT_DOWNLOAD(g_object_ref(d))), page_(page), alive_(page->alive()) {
    g_signal_connect(d_, "decide-destination", G_CALLBACK(onDestination), this);
    g_signal_connect(d_, "failed", G_CALLBACK(onFailed), this);
    g_signal_connect(d_, "finished", G_CALLBACK(onFinished), this);
  }
  ~gtkDownload() override {
    g_signal_handlers_disconnect_by_data(d_, this);
    g_object_unref(d_);
  }

  void destination(const std::optional<std::string>& path) override {
    if (!path) {
      webkit_download_cancel(d_);
      return;
    }
    char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri) {
      webkit_download_cancel(d_);
      return;
    }
    webkit_download_set_destination(d_, uri);
    g_free(uri);
  }

  std::string url() const { return webkit_uri_request_get_uri(webkit_download_get_request(d_)); }

 private:
  static gboolean onDestination(WebKitDownload*, const char* suggested, gtkDownload* self) {
    if (*self->alive_) {
      self->page_->host()->downloadDestination(self, self->url(), suggested ? suggested : "");
    } else {
      webkit_download_cancel(self->d_);
    }
    return TRUE;
  }
  static void onFailed(WebKitDownload*, GError* error, gtkDownload* self) {
    self->error_ = error->message;
  }
  // Comes last, after a failure too.
  static void onFinished(WebKitDownload*, gtkDownload* self) {
    if (*self->alive_) self->page_->host()->downloadEnded(self, self->error_);
    delete self;
  }

  WebKitDownload* d_;
  GtkPage* page_;
  std::shared_ptr<bool> alive_;
  std::optional<std::string> error_;
};

}  // namespace

void downloadStarted(WebKitDownload* download) {
  GtkPage* page = pageOf(webkit_download_get_web_view(download));
  if (!page) {
    webkit_download_cancel(download);
    return;
  }
  auto* d = new gtkDownload(download, page);
  std::string url = d->url();
  // A download the page began by itself (a link with a download attribute)
  // comes from its navigation action, as on macOS.
  bool fromAction = true;
  if (auto it = page->downloadsAsked.find(url); it != page->downloadsAsked.end()) {
    fromAction = it->second;
    page->downloadsAsked.erase(it);
  }
  page->host()->downloadBegan(d, url, fromAction);
}

}  // namespace standin::engine
