// The HTTP/1.x server for loopback endpoints: the local print endpoint and
// the fake cloud service of tests. A small fixed pool of I/O threads reads
// every connection's requests, body included, into memory; only a request that
// has arrived whole runs its handler, on a task of its own (handlers may
// block). An answer the handler has written when it returns (all of a small
// one) goes out from the I/O threads too. So a client that sends slowly, or
// not at all, or does not read its answers, holds a socket and the bytes in
// flight, never a thread; only a handler that streams a large answer waits
// for the client to take it. What all connections together hold of headers,
// bodies and answers has a budget, every wait for a client has a bound, and
// the number of open connections has a cap, so that no local program can hold
// the server's threads, memory or descriptors.
//
//   base::http::ServeMux mux;
//   mux.Handle("/health", health);
//   base::http::Server srv(mux, {.ReadHeaderTimeout = 5 * base::Second,
//                                .ShutdownTimeout = 2 * base::Second});
//   if (base::Error err = srv.Listen("127.0.0.1:17891")) return err;
//   return srv.Serve(ctx);  // when ctx ends: stops listening, drains, returns {}
//
// Once the serving context has ended the port is free for the next server at
// once: a Listen on the same address closes the old listener itself rather
// than fail with "address already in use".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "base/time.h"

namespace base::http {

// Serve's result after Shutdown or Close: "http: Server closed".
extern const Error ErrServerClosed;
// Write after the status forbids a body (1xx, 204, 304).
extern const Error ErrBodyNotAllowed;
// Write past the Content-Length the handler set.
extern const Error ErrContentLength;
// Write or Hijack after the connection was hijacked.
extern const Error ErrHijacked;

struct ServerOptions {
  // Request headers must arrive within this, counted from the connection's
  // start or, on a kept-alive connection, from the request's first byte; a
  // slow client is dropped. 0: no limit.
  Duration ReadHeaderTimeout = 10 * Second;
  // The whole request, header and body, must arrive within this, counted as
  // ReadHeaderTimeout is. A client that sends slower, however steadily, is
  // dropped without an answer. The default takes the largest body in well
  // under a megabyte a second. 0: no limit.
  Duration ReadTimeout = 60 * Second;
  // How long a keep-alive connection may wait for its next request. 0: no limit.
  Duration IdleTimeout = 30 * Second;
  // How long a request body may pause: a body that gets no byte for this long
  // is dropped with its connection, without an answer. 0: no limit.
  Duration BodyStallTimeout = 10 * Second;
  // How long an answer may wait for the client to take more of it. A client
  // that does not read (pipelining requests, or asking for a large answer)
  // fills the socket's buffers; once a write has taken nothing for this long
  // the connection is reset, and a handler blocked in a write gets an i/o
  // timeout and its request's context ends. A client that reads, however
  // slowly, is not cut off, so a large file may take as long as it needs.
  // 0: no limit.
  Duration WriteStallTimeout = 10 * Second;
  // How long Serve lets running handlers finish once its context has ended.
  Duration ShutdownTimeout = 5 * Second;
  // Limit of the request line and header fields together (431 beyond it).
  size_t MaxHeaderBytes = 1 << 20;
  // The longest request body the server takes in: the local print endpoint's
  // largest job (70 MiB of JSON) with room to spare. A body announced longer
  // is not read; one of unknown length that runs past it is dropped. Either
  // way the handler runs at once, its first read of the body fails with
  // ErrBodyTooLarge, and the connection closes after the answer.
  int64_t MaxBodyBytes = 72 << 20;
  // What all connections together may hold of request headers and bodies; a
  // body counts until its handler returns, since the handler holds what it
  // read of it. What is left to send of an answer once its handler has
  // returned counts until the client has taken it; when it does not fit, the
  // handler's task sends it, as it sends a streamed answer. Unfinished
  // headers may hold a quarter of it (never less than MaxHeaderBytes). A
  // request that needs more once the budget or that share is spent is
  // answered 503 and its connection closed, but first unfinished headers
  // larger than any ordinary one (64 KiB) give way, the largest first, to a
  // body or an ordinary header: a flood of huge headers cannot keep the
  // others out. Never less than one request of the largest size
  // (MaxHeaderBytes and MaxBodyBytes), so that such a request always fits
  // when nothing else is held.
  size_t MemoryBudget = 96 << 20;
  // Open connections. When a new one would pass the cap, the connection that
  // has waited longest for its next request after one was answered is closed
  // to make room, as a client expects a kept-alive connection may be. With
  // none of those, the request that has come least far for the time it has
  // been under way gives way, its bytes weighed against the time a client
  // sending a megabyte a second would have taken to send them, and a
  // connection with nothing sent yet counted from its start: requests that
  // trickle in cannot keep newcomers out. Only when every request under way
  // keeps that pace, or its handler runs, is the new one closed at once. The
  // server never holds more than three quarters of the process's open-file
  // limit either, so a flood of connections leaves descriptors to the rest
  // of the program. 0: only that share.
  int MaxConns = 4096;
};

// An HTTP server. Copies share the server; the last copy to go closes it.
class Server {
 public:
  explicit Server(Handler handler, ServerOptions opts = {});

  // Binds "127.0.0.1:port" ("[::1]:port", "localhost:port"; port 0 picks one).
  // Errors read "listen tcp 127.0.0.1:17891: bind: address already in use".
  Error Listen(std::string_view addr);
  // The bound address, "127.0.0.1:41234"; "" before Listen.
  std::string Addr() const;

  // Accepts connections until ctx ends, then shuts down as Shutdown does,
  // bounded by ShutdownTimeout, and returns {}. Returns ErrServerClosed when
  // Shutdown or Close ended it, or the listener's error.
  Error Serve(const Context& ctx);
  Error ListenAndServe(const Context& ctx, std::string_view addr);

  // Stops listening, closes idle connections, waits for running requests to
  // finish until ctx ends, then closes the rest and returns ctx.Err().
  // Running requests get "Connection: close".
  Error Shutdown(const Context& ctx);
  // Stops listening and closes every connection now; request contexts end.
  void Close();

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

// Routes requests by path: exact paths ("/health") and subtrees ("/v1/"),
// the longest pattern winning; a subtree's root without its slash ("/v1")
// is redirected to it. Unmatched paths get NotFound. Copies share the routes.
class ServeMux {
 public:
  ServeMux();
  // Panics on an empty or duplicate pattern.
  void Handle(std::string pattern, Handler handler);
  void operator()(ResponseWriter& w, Request& r) const;

 private:
  struct Routes;
  std::shared_ptr<Routes> routes_;
};

// 404 with "404 page not found\n" as text/plain.
void NotFound(ResponseWriter& w, Request& r);

// The connection of a request that Server serves, taken over by another
// protocol (WebSocket): its socket, which the caller now owns, and the bytes
// already read past the request. The server forgets the connection: Shutdown
// does not wait for it. The request's Ctx ends when the handler returns or
// the server shuts down, whichever comes first.
struct Hijacked {
  int Fd = -1;
  std::string Buffered;
};
Result<Hijacked> Hijack(ResponseWriter& w);

}  // namespace base::http
