/*
 * Keeps the process-wide registry of bound services and turns the text of a page's call into the
 * text of its reply. Binding describes and checks a service first and takes the registry's write
 * lock only to add it, so a refused service leaves nothing behind. A call is parsed, tested for
 * trust and for a live page context, looked up by "Service.Method", run with its exceptions
 * caught, and encoded. Methods that take channels run inside a callScope, which ends those
 * channels with the call. The registry and the set of used plugins have separate mutexes.
 */
#include "qelo/service.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/format.h"
#include "base/log.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "qelo/channel_internal.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo {

// The arguments stay raw JSON here, because their types are known only once M has been looked up.
struct callRequest {
  int64_t ID = 0;
  std::string K;
  std::string M;
  std::vector<base::json::RawMessage> A;
};
QELO_RECORD(callRequest, (ID, "id"), (K, "k"), (M, "m"), (A, "a"));

namespace {

// Each method is held twice: inside its service for listing, and in the map under "Service.Method"
// for dispatch. mu guards all three containers.
struct Registry {
  std::shared_mutex mu;
  std::vector<Service> services;
  // The transparent std::less<> lets lookupMethod search by string_view without building a string.
  std::map<std::string, Method, std::less<>> methods;
  std::vector<DeclaredEvent> events;
};

Registry& serviceRegistry();

struct Plugins {
  std::mutex mu;
  std::set<std::string, std::less<>> used;
};

Plugins& plugins() {
  static Plugins p;
  return p;
}

// ASCII only, with digits allowed from the second character on: "_Echo$2" passes, "1echo" fails at
// i == 0. A dot is refused too, so in "Service.Method" the first dot ends the name of such a
// service.
bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Whether values of t hold a page channel anywhere.
bool hasChannel(const tsgen::Type& t, std::set<const tsgen::Type*>& seen) {
  // A type met before was either searched without a find or is still being searched further up.
  // Answering false for it ends the recursion on types that refer to themselves.
  if (!seen.insert(&t).second) return false;
  if (t.channelValue() != nullptr) return true;
  if (&tsgen::shapeOf(t) != &t) return hasChannel(tsgen::shapeOf(t), seen);
  switch (t.kind()) {
    case tsgen::Kind::Map:
      return hasChannel(*t.key(), seen) || hasChannel(*t.elem(), seen);
    case tsgen::Kind::Array:
    case tsgen::Kind::Pointer:
    case tsgen::Kind::List:
      return hasChannel(*t.elem(), seen);
    case tsgen::Kind::Record:
      for (const tsgen::RecordMember& m : t.members()) {
        if ((m.exported || m.embedded) && hasChannel(m.type(), seen)) return true;
      }
      return false;
    default:
      return false;
  }
}

// The channel search runs first, so that a type holding a channel gets the message about
// parameters. tsgen::validate then starts with a fresh set, not the one that search has filled.
base::Error validateType(const tsgen::Type& t) {
  std::set<const tsgen::Type*> visited;
  if (hasChannel(t, visited)) return base::Errorf("type %s holds a Channel, which can only be a parameter", t.text());
  std::set<const tsgen::Type*> seen;
  return tsgen::validate(t, seen);
}

base::Error checkMethod(const Method& m, std::string_view full) {
  for (size_t i = 0; i < m.params.size(); ++i) {
    // A channel parameter is judged by the type of the values it carries, since validateType would
    // refuse the channel itself. Indexing chans like params relies on describeSig filling both
    // over the same range, without the context.
    const tsgen::Type* checked = m.chans[i] ? m.params[i]->channelValue() : m.params[i];
    if (base::Error err = validateType(*checked)) {
      return base::Errorf("qelo: %s: parameter %d: %w", full, i + 1, err);
    }
  }
  // A base::Result counts as two results. For a tuple of three, describeResult records only the
  // count and secondIsError keeps its default of true, so this test alone refuses it.
  if (m.results > 2) return base::Errorf("qelo: %s: methods may return at most a value and an error", full);
  if (m.results == 2 && !m.secondIsError) return base::Errorf("qelo: %s: the second result must be an error", full);
  if (m.result != nullptr) {
    if (base::Error err = validateType(*m.result)) return base::Errorf("qelo: %s: result: %w", full, err);
  }
  return {};
}

// The service of a bind, checked; nothing is registered yet.
base::Result<Service> describeService(std::string name, const detail::ServiceDecl& decl, std::vector<Method> methods,
                                      bool internal) {
  // Bind passes an empty name: svc::Echo is then bound as "Echo".
  if (name.empty()) name = tsgen::detail::unqualified(decl.typeName);
  if (name.empty()) return base::Errorf("qelo: cannot bind %s: type has no name, use BindAs", decl.typeName);
  // Internal services skip this test, which the colon in "qelo:window" would fail.
  if (!internal && !isIdentifier(name)) return base::Errorf("qelo: service name %q is not a valid identifier", name);
  Service service{name, std::string(decl.typeName), std::string(decl.file), {}, internal};
  std::sort(methods.begin(), methods.end(), [](const Method& a, const Method& b) { return a.name < b.name; });
  for (Method& m : methods) {
    // The service name is settled only here; callMethod reads it from the method when it reports a
    // panic.
    m.service = name;
    if (base::Error err = checkMethod(m, m.qualified)) return err;
  }
  if (methods.empty()) return base::Errorf("qelo: %s has no exported methods to bind", decl.typeName);
  service.methods = std::move(methods);
  return service;
}

// Registers the service; the caller holds the registry's write lock.
base::Error addService(Registry& r, Service service) {
  // The duplicate test comes before either container is touched, so a refusal leaves the registry
  // as it was.
  for (const Service& s : r.services) {
    if (s.name == service.name) return base::Errorf("qelo: a service named %s is already bound", service.name);
  }
  // Copies the methods into the map before the service is moved from; the other way round the loop
  // would find none.
  for (const Method& m : service.methods) r.methods.emplace(service.name + "." + m.name, m);
  r.services.push_back(std::move(service));
  return {};
}

// The registry holds the window controls from its first use on: every page's
// runtime offers them.
Registry& serviceRegistry() {
  // Built once, on first use, under the language's guard for function statics. Nothing called in
  // the initialiser may call serviceRegistry again, as re-entering it is undefined. The object is
  // never deleted, so it outlives the destructors of other statics.
  static Registry* r = [] {
    auto* r = new Registry;
    builtinService controls = windowControlsService();
    base::Result<Service> s = describeService("qelo:window", controls.decl, std::move(controls.methods), true);
    base::Error err = s.ok() ? addService(*r, std::move(*s)) : s.error();
    if (err) base::Panic(base::Sprintf("qelo: cannot bind the window controls: %v", err));
    return r;
  }();
  return *r;
}

}  // namespace

namespace detail {

base::Error bind(std::string name, const ServiceDecl& decl, std::vector<Method> methods, bool internal) {
  base::Result<Service> service = describeService(std::move(name), decl, std::move(methods), internal);
  if (!service.ok()) return service.error();
  Registry& r = serviceRegistry();
  // Only the duplicate test and the insert need the lock. When two threads bind the same name, the
  // second to get here receives the error.
  std::unique_lock lock(r.mu);
  return addService(r, std::move(*service));
}

// index counts from 0 and the message from 1, so a bad raw[2] is reported as argument 3.
base::Error decodeArg(const std::string& raw, const tsgen::Type& t, void* out, size_t index) {
  if (base::Error err = bridge::DecodeJSON(raw, t, out)) {
    return base::Errorf("invalid argument %d: %w", index + 1, err);
  }
  return {};
}

// The stack goes to the host's log only; the page receives just "panic: " and the text.
CallOutcome panicOutcome(std::string_view service, std::string_view method, std::string_view what,
                         std::string_view stack) {
  base::Logf("qelo: panic in %s.%s: %v\n%s", service, method, what, stack);
  return CallOutcome{"null", base::Errorf("panic: %v", what)};
}

}  // namespace detail

// Repeated names are kept as separate entries.
void declareEvent(DeclaredEvent event) {
  Registry& r = serviceRegistry();
  std::unique_lock lock(r.mu);
  r.events.push_back(std::move(event));
}

// The copy is made while the shared lock is held, so the caller can walk it while other threads
// declare events.
std::vector<DeclaredEvent> declaredEvents() {
  Registry& r = serviceRegistry();
  std::shared_lock lock(r.mu);
  return r.events;
}

// Naming a plugin twice has no further effect. lookupMethod does not consult this set; notBound
// uses it to choose its message.
void Use(std::string_view plugin) {
  Plugins& p = plugins();
  std::lock_guard lock(p.mu);
  p.used.emplace(plugin);
}

// The lock covers the search only. The method later runs without it, so it may itself bind
// services or declare events without deadlock.
const Method* lookupMethod(std::string_view fullName) {
  Registry& r = serviceRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.methods.find(fullName);
  // Entries are never removed and a map keeps their addresses.
  return it == r.methods.end() ? nullptr : &it->second;
}

base::Error notAllowed() {
  return base::NewError("this page is not allowed to call host methods (see PageOptions.TrustedOrigins)");
}

base::Error notBound(std::string_view fullName) {
  constexpr std::string_view kPrefix = "plugin:";
  if (fullName.starts_with(kPrefix)) {
    std::string_view plugin = fullName.substr(kPrefix.size());
    // "store.Get" becomes "store"; without a dot, find returns npos and the whole rest is the
    // plugin's name.
    plugin = plugin.substr(0, plugin.find('.'));
    Plugins& p = plugins();
    std::lock_guard lock(p.mu);
    if (!p.used.contains(plugin)) {
      return base::Errorf("the %s plugin is not used: call qelo.Use with it before App.Run", plugin);
    }
  }
  return base::Errorf("method %s is not bound", fullName);
}

// Without channels the call uses the arriving context and cancel_ stays empty. With them it gets a
// child context, so that ending the call does not cancel the page's own.
callScope::callScope(const base::Context& ctx, bool streams, const callSite* site) : ctx_(ctx), site_(site) {
  if (!streams) return;
  auto [child, cancel] = base::WithCancel(ctx);
  ctx_ = child;
  cancel_ = cancel;
}

// Also runs when a later argument fails to decode or the method throws, so channels attached
// before that are closed as well.
callScope::~callScope() {
  for (const std::shared_ptr<channel>& c : made_) c->close(closedByHost);
  if (cancel_) cancel_();
}

base::Error callScope::attach(detail::channelEnd& end, const std::string* raw, size_t index) {
  // Stays 0 when the argument is missing or is no whole number, so those cases meet the same
  // refusal as a zero or negative identifier.
  int64_t id = 0;
  if (raw != nullptr) {
    base::Result<int64_t> n = base::ParseInt(base::TrimSpace(*raw), 10, 64);
    if (n.ok()) id = *n;
  }
  if (id <= 0) return base::Errorf("invalid argument %d: not a Channel", index + 1);
  std::shared_ptr<channel> c;
  if (site_ != nullptr && site_->window) {
    c = site_->window->newChannel(site_->generation, ctx_, cancel_, id, site_->key);
  } else {
    // No page to stream to: the method sees a channel that is closed already.
    c = std::make_shared<channel>(nullptr, id, site_ ? site_->key : "", ctx_, cancel_, 0);
    c->close(callEnded);
  }
  // The scope keeps its own share for the destructor, since the parameter takes the other by move.
  made_.push_back(c);
  end.init(std::move(c));
  return {};
}

// When a handler runs, unwinding has already destroyed the callScope inside m.fn, so the channels
// are closed before the outcome exists. For exceptions other than PanicError the logged stack is
// that of the handler, not of the throw.
CallOutcome callMethod(const Method& m, const base::Context& ctx, const std::vector<std::string>& raw,
                       const callSite* site) {
  try {
    return m.fn(ctx, raw, site);
  } catch (const base::PanicError& e) {
    return detail::panicOutcome(m.service, m.name, e.message(), e.stack());
  } catch (const std::exception& e) {
    return detail::panicOutcome(m.service, m.name, e.what(), base::CurrentStack());
  } catch (...) {
    return detail::panicOutcome(m.service, m.name, "unknown exception", base::CurrentStack());
  }
}

// outcome.value is spliced in as it stands and must already be JSON, while the key and the error
// text are encoded here. With an error set the value is ignored.
std::string encodeReply(int64_t id, std::string_view key, const CallOutcome& outcome) {
  std::string keyJSON = *base::json::Marshal(std::string(key));
  std::string head = "{\"t\":\"reply\",\"id\":" + std::to_string(id) + ",\"k\":" + keyJSON;
  if (!outcome.err) return head + ",\"ok\":true,\"v\":" + outcome.value + "}";
  return head + ",\"ok\":false,\"e\":" + *base::json::Marshal(outcome.err.Text()) + "}";
}

std::string encodeEvent(std::string_view name, std::string_view payloadJSON) {
  return "{\"t\":\"event\",\"n\":" + *base::json::Marshal(std::string(name)) + ",\"p\":" + std::string(payloadJSON) +
         "}";
}

// Scans by hand because the text as a whole did not parse. It accepts only this exact order of
// fields, without spaces.
std::optional<callHead> readCallHead(std::string_view text) {
  constexpr size_t kLongestKey = 1024;
  constexpr std::string_view kHead = "{\"t\":\"call\",\"id\":";
  constexpr std::string_view kKey = ",\"k\":\"";
  if (!text.starts_with(kHead)) return std::nullopt;
  size_t at = kHead.size(), end = at;
  // At most 21 characters, sign included, are taken as the number. A longer run of digits is
  // refused, because kKey cannot start at the next digit.
  if (end < text.size() && text[end] == '-') end++;
  while (end < text.size() && end - at <= 20 && text[end] >= '0' && text[end] <= '9') end++;
  base::Result<int64_t> id = base::ParseInt(text.substr(at, end - at), 10, 64);
  if (!id.ok() || !text.substr(end).starts_with(kKey)) return std::nullopt;
  // kKey ends with the key's opening quote, hence the - 1. The scan steps over a backslash and the
  // character after it, so an escaped quote does not end the key. A trailing backslash can carry
  // close past the end, so the size is tested before text[close] is read.
  size_t open = end + kKey.size() - 1;
  size_t close = open + 1;
  while (close < text.size() && close - open <= kLongestKey && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
  if (close >= text.size() || text[close] != '"') return std::nullopt;
  callHead head{*id, ""};
  // Both quotes are included, so the key is decoded as a JSON string and its escapes are resolved.
  if (bridge::Unmarshal(text.substr(open, close - open + 1), head.key)) return std::nullopt;
  return head;
}

std::optional<std::string> handleCall(uint64_t windowID, const base::Context& ctx, std::string_view text,
                                      bool trusted, callSite site) {
  callRequest req;
  if (base::Error err = bridge::Unmarshal(text, req)) {
    base::Logf("qelo: malformed call from window %d: %v", windowID, err);
    // A call that cannot be read is still answered when its head says whose it is.
    std::optional<callHead> head = readCallHead(text);
    if (!head) return std::nullopt;
    return encodeReply(head->id, head->key, CallOutcome{"", base::Errorf("malformed call: %w", err)});
  }
  CallOutcome outcome;
  // Trust is tested before the lookup, so an untrusted page gets the same answer whether or not
  // the method is bound. It comes after parsing, because the reply needs the identifier and key.
  if (!trusted) {
    outcome.err = notAllowed();
  } else if (base::Error ended = ctx.Err()) {
    // The page went away (navigated, or its window closed) while the call
    // waited for its turn: there is nobody left to act for.
    outcome.err = ended;
  } else if (const Method* m = lookupMethod(req.M)) {
    std::vector<std::string> raw;
    raw.reserve(req.A.size());
    for (base::json::RawMessage& a : req.A) raw.push_back(std::move(a.Text));
    site.page = ctx;
    // Copied, not moved: encodeReply still needs req.K below.
    site.key = req.K;
    outcome = callMethod(*m, ctx, raw, &site);
  } else {
    outcome.err = notBound(req.M);
  }
  return encodeReply(req.ID, req.K, outcome);
}

// The window controls are in the list too, marked internal, and come first because the registry is
// created with them.
std::vector<Service> boundServices() {
  Registry& r = serviceRegistry();
  std::shared_lock lock(r.mu);
  return r.services;
}

}  // namespace qelo
