// Page channels: a stream of values from a running host method to the page
// that called it. A bound method takes a qelo::Channel<T>& parameter; the page
// passes a channel made with window.qelo.channel() in that place.
//
//   base::Error Follow(const base::Context& ctx, qelo::Channel<Progress>& out) {
//     for (Progress p : job.Updates(ctx)) {
//       if (base::Error err = out.Send(p)) return err;   // the page went away
//     }
//     return {};
//   }   // returning ends the channel on the page
//
// Send waits while the page lags far behind; it fails once the page closed
// the channel, navigated or the window closed, and after Close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "base/format.h"
#include "qelo/internal/bridge/json.h"

namespace qelo {

// "qelo: the page channel is closed".
extern const base::Error ErrChannelClosed;

class channel;

namespace detail {

// The sending half without its element type.
class channelEnd {
 public:
  // Attaches the host record of the page's channel.
  void init(std::shared_ptr<channel> c) { ch_ = std::move(c); }
  // Sends a value already written as JSON.
  base::Error sendJSON(std::string value);
  void close();
  base::Context context() const;

 protected:
  std::shared_ptr<channel> ch_;
};

}  // namespace detail

template <class T>
class Channel : public detail::channelEnd {
 public:
  // The element type, for binding and the TypeScript declarations.
  using qeloChannelValue = T;

  // Sends one value to the page, waiting while the page has not taken the
  // values sent long before; ErrChannelClosed once the channel is closed.
  base::Error Send(const T& value) {
    base::Result<std::string> text = bridge::Marshal(value);
    if (!text.ok()) return base::Errorf("qelo: cannot encode channel value: %w", text.error());
    return sendJSON(std::move(*text));
  }
  // Ends the channel on the page; later sends fail.
  void Close() { close(); }
  // The call's context: it ends when the call ends, the page closes the
  // channel or navigates, or the window closes.
  base::Context Context() const { return context(); }
};

}  // namespace qelo
