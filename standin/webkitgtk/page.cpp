// One web view's page on WebKitGTK: a WebKitWebView in a GTK offscreen
// window, its settings and user content, and WebKit's signals turned into
// the reports of its engine::Host. A question WebKit asks (a policy, a
// dialog, a permission, a file choice) is kept and answered when the host
// answers, which may be later.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "standin/webkitgtk/gtkpage.h"
#include "standin/webkitgtk/webprocess/protocol.h"

namespace standin::engine {
namespace {

constexpr const char* kPageKey = "qelo-standin-page";
// WebKit on macOS numbers the errors the backend tells apart this way.
constexpr int64_t kCancelled = -999;
constexpr int64_t kInterruptedByPolicy = 102;

int64_t navigationType(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return 0;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return 1;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return 2;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return 3;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return 4;
    default: return -1;
  }
}

Action actionOf(WebKitNavigationAction* a, bool newWindow, WebKitWebView* view) {
  Action out;
  out.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  out.type = navigationType(webkit_navigation_action_get_navigation_type(a));
  out.hasTargetFrame = !newWindow;
  out.mainFrame = !newWindow;
  if (const char* uri = webkit_web_view_get_uri(view)) out.sourceURL = uri;
  return out;
}

// text as a JavaScript string literal.
std::string jsString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A frame's first load fires no navigate event (navigations.h), nor does a
// load its element's source being set again starts; the document the view
// shows can tell them: a load of the URL that a frame element of it (or of a
// frame of its origin below it) is about to show is that frame's. A frame
// element counts while its document is not yet at its URL, or, for a
// redirect, while it still shows its first empty document, or when its
// source was set to the URL since (webprocess/pages.cpp notes it); and each
// load it is about to make counts once, so that a page cannot pass the main
// frame's navigation off as the load of a frame it made for the purpose. The
// question runs in the stand-in's own world, where page script cannot answer
// it. A frame element whose document it cannot see (one of another origin,
// or a sandboxed one's, in an origin of its own from the start) counts for a
// load of its source, once, but not of about:blank, which every frame shows
// before its source. What it cannot see counts as the main frame's: anything
// below such a frame.
constexpr const char* kFrameProbe = R"((function (url, redirect) {
  const counted = globalThis.__qeloCounted || (globalThis.__qeloCounted = new WeakMap());
  const walk = (doc) => {
    const sourcesSet = doc.defaultView && doc.defaultView.__qeloSourcesSet;
    for (const el of doc.querySelectorAll("iframe,frame")) {
      const set = sourcesSet && sourcesSet.get(el);
      const i = set ? set.indexOf(url) : -1;
      if (i >= 0) {
        set.splice(i, 1);
        counted.set(el, url);
        return true;
      }
      let inner = null;
      try { inner = el.contentDocument; } catch (e) {}
      const target = el.hasAttribute("srcdoc") ? "about:srcdoc" : (el.src || "about:blank");
      const at = inner ? inner.URL : null;
      const pending = inner ? (target === url && (at !== url || url === "about:blank")) ||
                                  (redirect && at === "about:blank" && target !== "about:blank")
                            : target === url && url !== "about:blank";
      if (pending && counted.get(el) !== url) {
        counted.set(el, url);
        return true;
      }
      if (inner && walk(inner)) return true;
    }
    return false;
  };
  return walk(document);
})()";

struct heldDecision {
  WebKitPolicyDecision* decision;  // referenced
  Action action;
  std::shared_ptr<bool> alive;
  GtkPage* page;
};

void askHost(GtkPage* p, WebKitPolicyDecision* d, const Action& a, const std::shared_ptr<bool>& alive);

// The origin a URI names.
Origin originOfURI(const char* uri) {
  Origin o;
  if (!uri || !*uri) return o;
  WebKitSecurityOrigin* so = webkit_security_origin_new_for_uri(uri);
  if (!so) return o;
  if (const char* p = webkit_security_origin_get_protocol(so)) o.protocol = p;
  if (const char* h = webkit_security_origin_get_host(so)) o.host = h;
  o.port = webkit_security_origin_get_port(so);
  webkit_security_origin_unref(so);
  return o;
}

// A document's origin as it serializes it: an opaque one ("null") has no
// protocol, host or port, as WebKit on macOS reports it.
Origin documentOrigin(const char* serialized) {
  if (!serialized || std::strcmp(serialized, "null") == 0) return Origin{};
  return originOfURI(serialized);
}

std::vector<std::pair<std::string, std::string>> headersOf(SoupMessageHeaders* h) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->push_back({name, value});
      },
      &out);
  return out;
}

void decide(WebKitPolicyDecision* d, int64_t policy) {
  if (policy == 1) {
    webkit_policy_decision_use(d);
  } else if (policy == 2) {
    webkit_policy_decision_download(d);
  } else {
    webkit_policy_decision_ignore(d);
  }
  g_object_unref(d);
}

// Asks the host about a response; a download it chooses is noted as one.
void askResponse(GtkPage* p, WebKitPolicyDecision* d, const Response& resp, const std::shared_ptr<bool>& alive) {
  p->host()->decideResponse(resp, [d, p, alive, url = resp.url](int64_t policy) {
    if (*alive && policy == 2) p->downloadsAsked[url] = false;
    decide(d, policy);
  });
}

// A main-frame response whose navigation was not let go as the main frame's
// (it was credited to a frame, or never asked about here): the host is
// asked about the navigation now, before its document can show.
void askLate(WebKitWebView* view, GtkPage* p, WebKitPolicyDecision* d, const Response& resp,
             const std::shared_ptr<bool>& alive) {
  Action a = p->navigations.creditedToFrame(resp.url).value_or(Action{});
  a.url = resp.url;
  a.mainFrame = true;
  a.hasTargetFrame = true;
  if (a.sourceURL.empty()) {
    if (const char* uri = webkit_web_view_get_uri(view)) a.sourceURL = uri;
  }
  p->host()->decideAction(a, [d, p, alive, resp](int64_t policy) {
    if (!*alive || policy != 1) return decide(d, *alive ? policy : 0);
    askResponse(p, d, resp, alive);
  });
}

// Whether url is the URL the view shows but for its fragment: a navigation
// to it moves within the main frame's document. WebKit goes on with such a
// navigation unless the view answers at once, and a page can make one on
// every turn of a loop; the frame probe would answer each only after the
// loop.
bool withinShownDocument(WebKitWebView* view, const std::string& url) {
  const char* shown = webkit_web_view_get_uri(view);
  size_t hash = url.find('#');
  if (!shown || hash == std::string::npos) return false;
  std::string_view at(shown);
  return at.substr(0, at.find('#')) == std::string_view(url).substr(0, hash);
}

gboolean onDecide(WebKitWebView* view, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, GtkPage* p) {
  g_object_ref(d);
  auto alive = p->alive();
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    WebKitURIResponse* r = webkit_response_policy_decision_get_response(rd);
    Response resp;
    resp.url = webkit_uri_response_get_uri(r);
    if (const char* mime = webkit_uri_response_get_mime_type(r)) resp.mimeType = mime;
    resp.status = webkit_uri_response_get_status_code(r);
    resp.headers = headersOf(webkit_uri_response_get_http_headers(r));
    resp.canShow = webkit_response_policy_decision_is_mime_type_supported(rd);
    resp.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(rd);
    if (resp.mainFrame && !p->navigations.decidedAsMain(resp.url)) {
      askLate(view, p, d, resp, alive);
    } else {
      askResponse(p, d, resp, alive);
    }
    return TRUE;
  }
  auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* na = webkit_navigation_policy_decision_get_navigation_action(nd);
  bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  Action a = actionOf(na, newWindow, view);
  if (newWindow) {
    askHost(p, d, a, alive);
    return TRUE;
  }
  bool redirect = webkit_navigation_action_is_redirect(na);
  bool within = withinShownDocument(view, a.url);
  NavigationSorter::Target target = p->navigations.sort(a.url, within);
  if (target == NavigationSorter::Target::Unknown && within) target = NavigationSorter::Target::Main;
  // A redirect belongs to a navigation under way: while the main frame loads
  // nothing, it is a frame's.
  if (target == NavigationSorter::Target::Unknown && redirect && !webkit_web_view_is_loading(view)) {
    target = NavigationSorter::Target::Frame;
  }
  if (target == NavigationSorter::Target::Unknown && !p->navigations.mayProbe(a)) {
    target = NavigationSorter::Target::Main;
  }
  if (target != NavigationSorter::Target::Unknown) {
    a.mainFrame = target == NavigationSorter::Target::Main;
    askHost(p, d, a, alive);
    return TRUE;
  }
  std::string probe = std::string(kFrameProbe) + jsString(a.url) + (redirect ? ", true)" : ", false)");
  webkit_web_view_evaluate_javascript(
      view, probe.data(), static_cast<gssize>(probe.size()), webprocess::kWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<heldDecision> held(static_cast<heldDecision*>(data));
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        // No answer (no document, a process gone) leaves it the main frame's.
        if (v) {
          held->action.mainFrame = !(jsc_value_is_boolean(v) && jsc_value_to_boolean(v));
          g_object_unref(v);
        }
        if (!*held->alive) {
          decide(held->decision, 0);
          return;
        }
        if (held->action.mainFrame && held->page->navigations.tookMove(held->action.url)) {
          held->action.mainFrame = false;
        }
        held->page->navigations.probed(held->action);
        askHost(held->page, held->decision, held->action, held->alive);
      },
      new heldDecision{d, std::move(a), alive, p});
  return TRUE;
}

void askHost(GtkPage* p, WebKitPolicyDecision* d, const Action& a, const std::shared_ptr<bool>& alive) {
  p->host()->decideAction(a, [d, p, alive, a](int64_t policy) {
    if (*alive && policy == 1 && a.hasTargetFrame) p->navigations.decided(a);
    if (*alive && policy == 2) p->downloadsAsked[a.url] = true;
    decide(d, policy);
  });
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, GtkPage* p) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      p->failedSinceStart = false;
      p->navigations.mainLoadStarted();
      p->host()->started();
      break;
    case WEBKIT_LOAD_COMMITTED: p->host()->committed(); break;
    case WEBKIT_LOAD_FINISHED:
      // WebKit on macOS reports a failed load as failed, never as finished too.
      if (!p->failedSinceStart) p->host()->finished();
      break;
    default: break;
  }
}

// No error page: WebKit on macOS shows nothing of its own either.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, const char* uri, GError* error, GtkPage* p) {
  int64_t code = error->code;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) code = kCancelled;
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    code = kInterruptedByPolicy;
  }
  p->failedSinceStart = true;
  p->host()->failed(event != WEBKIT_LOAD_COMMITTED, code, error->message, uri ? uri : "");
  return TRUE;
}

void onTitle(WebKitWebView* view, GParamSpec*, GtkPage* p) {
  const char* t = webkit_web_view_get_title(view);
  p->host()->titleChanged(t ? t : "");
}

void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, GtkPage* p) { p->host()->processEnded(); }
void onClose(WebKitWebView*, GtkPage* p) { p->host()->closedByPage(); }

GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* a, GtkPage* p) {
  Page* made = p->host()->createWindow(actionOf(a, true, view), Features{});
  auto* page = dynamic_cast<GtkPage*>(made);
  return page ? GTK_WIDGET(page->view()) : nullptr;
}

gboolean onDialog(WebKitWebView*, WebKitScriptDialog* d, GtkPage* p) {
  std::string message = webkit_script_dialog_get_message(d);
  webkit_script_dialog_ref(d);
  auto close = [d] {
    webkit_script_dialog_close(d);
    webkit_script_dialog_unref(d);
  };
  switch (webkit_script_dialog_get_dialog_type(d)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: p->host()->alert(message, close); break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      p->host()->confirm(message, [d, close](bool ok) {
        webkit_script_dialog_confirm_set_confirmed(d, ok);
        close();
      });
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      p->host()->prompt(message, webkit_script_dialog_prompt_get_default_text(d),
                        [d, close](std::optional<std::string> text) {
                          if (text) webkit_script_dialog_prompt_set_text(d, text->c_str());
                          close();
                        });
      break;
    default:
      // Leaving the page is not asked of the user on macOS either.
      webkit_script_dialog_confirm_set_confirmed(d, TRUE);
      close();
      break;
  }
  return TRUE;
}

gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* r, GtkPage* p) {
  g_object_ref(r);
  p->host()->openPanel(webkit_file_chooser_request_get_select_multiple(r), false,
                       [r](std::optional<std::vector<std::string>> paths) {
                         if (paths) {
                           std::vector<const char*> list;
                           for (const std::string& s : *paths) list.push_back(s.c_str());
                           list.push_back(nullptr);
                           webkit_file_chooser_request_select_files(r, list.data());
                         } else {
                           webkit_file_chooser_request_cancel(r);
                         }
                         g_object_unref(r);
                       });
  return TRUE;
}

// Camera and microphone go to the host; every other permission is refused,
// as a WKWebView without a delegate for it refuses.
gboolean onPermission(WebKitWebView* view, WebKitPermissionRequest* r, GtkPage* p) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    webkit_permission_request_deny(r);
    return TRUE;
  }
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
  g_object_ref(r);
  p->host()->media(webkit_user_media_permission_is_for_video_device(media),
                   webkit_user_media_permission_is_for_audio_device(media),
                   originOfURI(webkit_web_view_get_uri(view)), [r](bool grant) {
                     if (grant) {
                       webkit_permission_request_allow(r);
                     } else {
                       webkit_permission_request_deny(r);
                     }
                     g_object_unref(r);
                   });
  return TRUE;
}

// The web process's word that a document started a navigation (navigations.h).
void noteNavigation(GtkPage* p, WebKitUserMessage* m) {
  GVariant* params = webkit_user_message_get_parameters(m);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(webprocess::kNavigateSignature))) return;
  gboolean mainFrame = FALSE;
  const char* url = nullptr;
  g_variant_get(params, "(b&s)", &mainFrame, &url);
  noteNavigationWord();
  p->navigations.noted(mainFrame, url);
}

// The web process's word that a frame's document moved within itself (navigations.h).
void noteMove(GtkPage* p, WebKitUserMessage* m) {
  GVariant* params = webkit_user_message_get_parameters(m);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(webprocess::kMoveSignature))) return;
  const char* digest = nullptr;
  g_variant_get(params, "(&s)", &digest);
  noteNavigationWord();
  p->navigations.movedWithin(digest);
}

gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* m, GtkPage* p) {
  const char* name = webkit_user_message_get_name(m);
  if (std::strcmp(name, webprocess::kNavigateMessage) == 0) {
    noteNavigation(p, m);
    // Taken: the document may tell the next.
    webkit_user_message_send_reply(m, webkit_user_message_new(webprocess::kNavigateMessage, nullptr));
  } else if (std::strcmp(name, webprocess::kMoveMessage) == 0) {
    noteMove(p, m);
    webkit_user_message_send_reply(m, webkit_user_message_new(webprocess::kMoveMessage, nullptr));
  } else if (std::strcmp(name, webprocess::kPostMessage) == 0) {
    p->posted(m);
    // Handled: the document may send the next.
    webkit_user_message_send_reply(m, webkit_user_message_new(webprocess::kPostMessage, nullptr));
  } else if (std::strcmp(name, webprocess::kTrustQuery) == 0) {
    GVariant* trusted = g_variant_new_boolean(p->trusts(m));
    webkit_user_message_send_reply(m, webkit_user_message_new(webprocess::kTrustQuery, trusted));
  } else {
    return FALSE;
  }
  return TRUE;
}

struct scriptCall {
  std::function<void(Value, std::optional<std::string>)> done;
};

void scriptDone(GObject* source, GAsyncResult* res, gpointer data, bool async) {
  std::unique_ptr<scriptCall> call(static_cast<scriptCall*>(data));
  GError* error = nullptr;
  JSCValue* v = async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error)
                      : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (error) {
    // A thrown exception's message ("SyntaxError: ..."), as WebKit on macOS
    // hands its callers.
    std::string text = error->message;
    g_error_free(error);
    call->done(Value{}, text);
    return;
  }
  Value out = valueOf(v);
  g_object_unref(v);
  call->done(std::move(out), std::nullopt);
}

Engine::MessagePeaks messagesSeen;

}  // namespace

void noteMessage(size_t size, size_t url) {
  messagesSeen.longest = std::max(messagesSeen.longest, size);
  messagesSeen.total += size;
  messagesSeen.count++;
  messagesSeen.urls += url;
}

void noteNavigationWord() { messagesSeen.navigations++; }

Engine::MessagePeaks takeMessagePeaksNow() { return std::exchange(messagesSeen, {}); }

GtkPage* pageOf(WebKitWebView* view) {
  return view ? static_cast<GtkPage*>(g_object_get_data(G_OBJECT(view), kPageKey)) : nullptr;
}

Value valueOf(JSCValue* v) {
  Value out;
  if (!v) return out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = Value{Value::String, s ? s : "", 0};
    g_free(s);
  } else if (jsc_value_is_number(v)) {
    out = Value{Value::Number, "", jsc_value_to_double(v)};
  } else if (jsc_value_is_boolean(v)) {
    out = Value{Value::Boolean, "", jsc_value_to_boolean(v) ? 1.0 : 0.0};
  }
  return out;
}

Picture pictureOf(cairo_surface_t* surface) {
  Picture p;
  if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return p;
  cairo_surface_flush(surface);
  p.width = cairo_image_surface_get_width(surface);
  p.height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; y++) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* out = &p.rgba[static_cast<size_t>(y) * p.width * 4];
    for (int x = 0; x < p.width; x++) {
      uint32_t px = row[x];
      uint32_t a = alpha ? px >> 24 : 255;
      auto un = [a](uint32_t c) { return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
      out[x * 4] = un((px >> 16) & 0xff);
      out[x * 4 + 1] = un((px >> 8) & 0xff);
      out[x * 4 + 2] = un(px & 0xff);
      out[x * 4 + 3] = static_cast<uint8_t>(a);
    }
  }
  return p;
}

namespace {

// WebKitGTK keeps the Navigation API off; its navigate event is how the
// view learns which frame a navigation is for (navigations.h).
void enableNavigateEvents(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (std::strcmp(webkit_feature_get_identifier(f), "NavigationAPI") == 0) {
      webkit_settings_set_feature_enabled(settings, f, TRUE);
    }
  }
  webkit_feature_list_unref(all);
#else
  (void)settings;
#endif
}

}  // namespace

GtkPage::GtkPage(Host* host, const Config& config) : host_(host) {
  settings_ = webkit_settings_new();
  enableNavigateEvents(settings_);
  webkit_settings_set_enable_developer_extras(settings_, config.developerExtras);
  webkit_settings_set_allow_file_access_from_file_urls(settings_, config.allowFileAccessFromFileURLs);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, TRUE);
  if (!config.userAgent.empty()) webkit_settings_set_user_agent(settings_, config.userAgent.c_str());
  for (const std::string& scheme : config.schemes) {
    useScheme(scheme);
    schemes_.insert(scheme);
  }
  auto* related = dynamic_cast<GtkPage*>(config.related);
  if (related) {
    // WebKit gives the opened view its opener's user content whatever it is
    // built with: the two share it, each with its own gates.
    family_ = related->family_;
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view(), "user-content-manager",
                                         family_->manager, "settings", settings_, nullptr));
    // A page opened by another serves the same schemes.
    schemes_.insert(related->schemes_.begin(), related->schemes_.end());
  } else {
    family_ = std::make_shared<ContentFamily>(webkit_user_content_manager_new());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(), "user-content-manager",
                                         family_->manager, "settings", settings_, nullptr));
  }
  g_object_set_data(G_OBJECT(view_), kPageKey, this);
  scripts_ = config.scripts;
  for (const MessageHandler& h : config.handlers) {
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) handlers_.push_back(h);
  }
  rebuildGates();
  if (config.zoom > 0 && config.zoom != 1) webkit_web_view_set_zoom_level(view_, config.zoom);
  window_ = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  resize(config.width, config.height);
  gtk_widget_show_all(window_);
  connectSignals();
}

GtkPage::~GtkPage() {
  *alive_ = false;
  g_signal_handlers_disconnect_by_data(view_, this);
  removeGates();
  g_object_set_data(G_OBJECT(view_), kPageKey, nullptr);
  gtk_widget_destroy(window_);
  g_object_unref(settings_);
}

void GtkPage::connectSignals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecide), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(onTitle), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onDialog), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onFileChooser), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(onPermission), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
}

void GtkPage::loadURL(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void GtkPage::loadHTML(const std::string& html, const std::string& baseURL) {
  webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
}

void GtkPage::loadFile(const std::string& fileURL, const std::string&) {
  webkit_web_view_load_uri(view_, fileURL.c_str());
}

void GtkPage::reload(bool fromOrigin) {
  if (fromOrigin) {
    webkit_web_view_reload_bypass_cache(view_);
  } else {
    webkit_web_view_reload(view_);
  }
}

void GtkPage::stop() { webkit_web_view_stop_loading(view_); }
void GtkPage::goBack() { webkit_web_view_go_back(view_); }
void GtkPage::goForward() { webkit_web_view_go_forward(view_); }
bool GtkPage::canGoBack() { return webkit_web_view_can_go_back(view_); }
bool GtkPage::canGoForward() { return webkit_web_view_can_go_forward(view_); }
bool GtkPage::isLoading() { return webkit_web_view_is_loading(view_); }

std::string GtkPage::url() {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

std::string GtkPage::title() {
  const char* t = webkit_web_view_get_title(view_);
  return t ? t : "";
}

void GtkPage::setZoom(double zoom) { webkit_web_view_set_zoom_level(view_, zoom); }
double GtkPage::zoom() { return webkit_web_view_get_zoom_level(view_); }

void GtkPage::setUserAgent(const std::string& ua) {
  webkit_settings_set_user_agent(settings_, ua.empty() ? nullptr : ua.c_str());
}

std::string GtkPage::userAgent() {
  const char* ua = webkit_settings_get_user_agent(settings_);
  return ua ? ua : "";
}

void GtkPage::setInspector(bool shown) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  if (shown) {
    webkit_web_inspector_show(inspector);
  } else {
    webkit_web_inspector_close(inspector);
  }
}

bool GtkPage::inspectorShown() { return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view_)); }

void GtkPage::addMessageHandler(const std::string& name, const std::string& world) {
  MessageHandler h{name, world};
  if (std::find(handlers_.begin(), handlers_.end(), h) != handlers_.end()) return;
  handlers_.push_back(h);
  rebuildGates();
}

void GtkPage::removeMessageHandler(const std::string& name, const std::string& world) {
  auto it = std::find(handlers_.begin(), handlers_.end(), MessageHandler{name, world});
  if (it == handlers_.end()) return;
  handlers_.erase(it);
  rebuildGates();
}

void GtkPage::addUserScript(const UserScript& s) {
  scripts_.push_back(s);
  rebuildGates();
}

void GtkPage::removeUserScripts() {
  scripts_.clear();
  rebuildGates();
}

void GtkPage::removeGates() {
  for (WebKitUserScript* g : gates_) {
    webkit_user_content_manager_remove_script(family_->manager, g);
    webkit_user_script_unref(g);
  }
  gates_.clear();
}

// Each gate runs in the stand-in's world and passes only in this view's
// documents. The handlers come first, each world's in every frame, so that
// the scripts after them find window.webkit.messageHandlers of their world
// as WebKit gives it; the names and sources are written as string literals,
// so no text of them can leave its string. A change reaches the documents
// loaded after it.
void GtkPage::rebuildGates() {
  removeGates();
  std::string self = "__qeloStandin.view === " + std::to_string(webkit_web_view_get_page_id(view_)) + " && ";
  std::vector<std::pair<std::string, std::string>> worlds;  // (world, its handlers' names as literals)
  for (const MessageHandler& h : handlers_) {
    auto it = std::find_if(worlds.begin(), worlds.end(), [&](const auto& w) { return w.first == h.world; });
    if (it == worlds.end()) it = worlds.insert(worlds.end(), {h.world, ""});
    it->second += (it->second.empty() ? "" : ",") + jsString(h.name);
  }
  if (worlds.empty()) worlds.push_back({"", ""});
  auto add = [&](const std::string& source, bool allFrames, bool atEnd) {
    WebKitUserScript* g = webkit_user_script_new_for_world(
        source.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        atEnd ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        webprocess::kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(family_->manager, g);
    gates_.push_back(g);
  };
  for (const auto& [world, names] : worlds) {
    add(self + "__qeloStandin.handlers([" + names + "], " + jsString(world) + ");", true, false);
  }
  for (const UserScript& s : scripts_) {
    add(self + "__qeloStandin.run(" + jsString(s.source) + ", " + jsString(s.world) + ");", !s.mainFrameOnly,
        s.atDocumentEnd);
  }
}

void GtkPage::posted(WebKitUserMessage* m) {
  GVariant* params = webkit_user_message_get_parameters(m);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(webprocess::kPostSignature))) return;
  const char* name = nullptr;
  const char* world = nullptr;
  gboolean mainFrame = FALSE;
  const char* frameURL = nullptr;
  const char* origin = nullptr;
  guchar kind = webprocess::kOther;
  GVariant* text = nullptr;
  double number = 0;
  g_variant_get(params, "(&s&sb&s&sy@ayd)", &name, &world, &mainFrame, &frameURL, &origin, &kind, &text, &number);
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_variant_get_fixed_array(text, &size, 1));
  // Only a handler this view registered is a handler of its documents.
  MessageHandler handler{name, world};
  bool known = std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end();
  Value body;
  if (kind == webprocess::kString) {
    body = Value{Value::String, std::string(bytes ? bytes : "", size), 0};
  } else {
    // A body that is not a string arrives as a number, as engine.h says.
    body = Value{Value::Number, "", kind == webprocess::kOther ? 0 : number};
  }
  g_variant_unref(text);
  noteMessage(size, std::strlen(frameURL));
  if (known) host_->message(handler, std::move(body), mainFrame, documentOrigin(origin), frameURL);
}

bool GtkPage::trusts(WebKitUserMessage* m) {
  GVariant* params = webkit_user_message_get_parameters(m);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(webprocess::kTrustSignature))) return false;
  const char* name = nullptr;
  const char* world = nullptr;
  gboolean mainFrame = FALSE;
  const char* frameURL = nullptr;
  const char* origin = nullptr;
  g_variant_get(params, "(&s&sb&s&s)", &name, &world, &mainFrame, &frameURL, &origin);
  MessageHandler handler{name, world};
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) return false;
  return host_->trusts(handler, mainFrame, documentOrigin(origin), frameURL);
}

namespace {

// The web process's answer to a script run in one of the application's worlds.
void worldEvaluated(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<scriptCall> call(static_cast<scriptCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, &error);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(webprocess::kEvaluateReplySignature))) {
    std::string text = error ? error->message : "the page did not answer";
    if (error) g_error_free(error);
    if (reply) g_object_unref(reply);
    call->done(Value{}, text);
    return;
  }
  gboolean threw = FALSE;
  guchar kind = webprocess::kOther;
  const char* text = nullptr;
  double number = 0;
  g_variant_get(params, "(by&sd)", &threw, &kind, &text, &number);
  Value v;
  std::optional<std::string> exception;
  if (threw) {
    exception = text;
  } else if (kind == webprocess::kString) {
    v = Value{Value::String, text, 0};
  } else if (kind == webprocess::kNumber) {
    v = Value{Value::Number, "", number};
  } else if (kind == webprocess::kBoolean) {
    v = Value{Value::Boolean, "", number};
  }
  g_object_unref(reply);
  call->done(std::move(v), std::move(exception));
}

}  // namespace

// Without done nothing waits for the answer, as WebKit runs a script
// without a completion handler.
void GtkPage::evaluate(const std::string& script, const std::string& world,
                       std::function<void(Value, std::optional<std::string>)> done) {
  if (!world.empty()) {
    // A world of the application's lives in the web process's module
    // (webprocess/protocol.h), which runs the script there and answers.
    GBytes* text = g_bytes_new(script.data(), script.size());
    GVariant* params = g_variant_new("(s@ayb)", world.c_str(),
                                     g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text, TRUE), done != nullptr);
    g_bytes_unref(text);
    WebKitUserMessage* m = webkit_user_message_new(webprocess::kEvaluateMessage, params);
    if (!done) return webkit_web_view_send_message_to_page(view_, m, nullptr, nullptr, nullptr);
    webkit_web_view_send_message_to_page(view_, m, nullptr, worldEvaluated, new scriptCall{std::move(done)});
    return;
  }
  if (!done) {
    return webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
  }
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* s, GAsyncResult* r, gpointer d) { scriptDone(s, r, d, false); }, new scriptCall{std::move(done)});
}

void GtkPage::callAsync(const std::string& body, std::function<void(Value, std::optional<std::string>)> done) {
  GAsyncReadyCallback answered = nullptr;
  scriptCall* call = nullptr;
  if (done) {
    answered = [](GObject* s, GAsyncResult* r, gpointer d) { scriptDone(s, r, d, true); };
    call = new scriptCall{std::move(done)};
  }
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, answered, call);
}

namespace {

// A snapshot waits for the page's next rendering update, as WebKit on macOS
// takes it after the next presentation update: what the page changed just
// before (a find highlight, a new text) is in it. A page that never renders
// again is taken as it stands after a short while.
constexpr guint kRenderingBoundMillis = 250;
constexpr const char* kNextRendering =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))";

struct snapshotJob {
  WebKitWebView* view;  // a reference of its own
  std::function<void(Picture, std::string)> done;
  bool taken = false;
  int holders = 2;  // the script's completion and the timeout
};

void release(snapshotJob* job) {
  if (--job->holders > 0) return;
  g_object_unref(job->view);
  delete job;
}

void take(snapshotJob* job) {
  if (job->taken) return;
  job->taken = true;
  auto* done = new std::function<void(Picture, std::string)>(std::move(job->done));
  webkit_web_view_get_snapshot(
      job->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(Picture, std::string)>> cb(
            static_cast<std::function<void(Picture, std::string)>*>(data));
        GError* error = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          std::string text = error->message;
          g_error_free(error);
          (*cb)(Picture{}, text);
          return;
        }
        Picture p = pictureOf(s);
        cairo_surface_destroy(s);
        (*cb)(std::move(p), "");
      },
      done);
}

}  // namespace

void GtkPage::snapshot(std::function<void(Picture, std::string)> done) {
  auto* job = new snapshotJob{WEBKIT_WEB_VIEW(g_object_ref(view_)), std::move(done)};
  // In a world of its own, so that the page's scripts cannot hold it up.
  webkit_web_view_call_async_javascript_function(
      view_, kNextRendering, -1, nullptr, webprocess::kWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* job = static_cast<snapshotJob*>(data);
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          g_object_unref(v);
        }
        take(job);
        release(job);
      },
      job);
  g_timeout_add(kRenderingBoundMillis, [](gpointer data) {
    auto* job = static_cast<snapshotJob*>(data);
    take(job);
    release(job);
    return G_SOURCE_REMOVE;
  }, job);
}

Picture GtkPage::picture() {
  Picture p;
  GdkPixbuf* pb = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(window_));
  if (!pb) return p;
  p.width = gdk_pixbuf_get_width(pb);
  p.height = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* data = gdk_pixbuf_read_pixels(pb);
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; y++) {
    const guchar* row = data + static_cast<size_t>(y) * stride;
    uint8_t* out = &p.rgba[static_cast<size_t>(y) * p.width * 4];
    for (int x = 0; x < p.width; x++) {
      out[x * 4] = row[x * channels];
      out[x * 4 + 1] = row[x * channels + 1];
      out[x * 4 + 2] = row[x * channels + 2];
      out[x * 4 + 3] = channels == 4 ? row[x * channels + 3] : 255;
    }
  }
  g_object_unref(pb);
  return p;
}

void GtkPage::printToPDF(const PrintSetup& setup, std::function<void(bool)> done) {
  WebKitPrintOperation* op = webkit_print_operation_new(view_);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  char* uri = g_filename_to_uri(setup.path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
  g_free(uri);
  // AppKit gives the paper as it lies; GTK gives the sheet upright and turns it.
  double w = setup.landscape ? setup.paperHeight : setup.paperWidth;
  double h = setup.landscape ? setup.paperWidth : setup.paperHeight;
  GtkPageSetup* page = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new_custom("qelo", "qelo", w, h, GTK_UNIT_POINTS);
  gtk_page_setup_set_paper_size(page, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(page, setup.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(page, setup.top, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(page, setup.right, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(page, setup.bottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(page, setup.left, GTK_UNIT_POINTS);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, page);
  g_object_unref(settings);
  g_object_unref(page);
  bool backgrounds = webkit_settings_get_print_backgrounds(settings_);
  webkit_settings_set_print_backgrounds(settings_, setup.backgrounds);
  struct job {
    std::function<void(bool)> done;
    WebKitSettings* settings;
    bool backgrounds;
    bool failed = false;
  };
  auto* j = new job{std::move(done), WEBKIT_SETTINGS(g_object_ref(settings_)), backgrounds};
  g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError*, job* j) { j->failed = true; }), j);
  g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, job* j) {
                     webkit_settings_set_print_backgrounds(j->settings, j->backgrounds);
                     g_object_unref(j->settings);
                     std::function<void(bool)> done = std::move(j->done);
                     bool ok = !j->failed;
                     delete j;
                     g_object_unref(op);
                     done(ok);
                   }),
                   j);
  webkit_print_operation_print(op);
}

void GtkPage::resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

}  // namespace standin::engine
