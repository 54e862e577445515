// The HTTP server's memory budget over all connections, and the pieces a
// request body is held in.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/http_server_internal.h"

namespace base::http::detail {

std::pair<char*, size_t> BodyBuffer::room() const {
  if (pieces_.empty()) return {nullptr, 0};
  const Piece& p = pieces_.back();
  return {p.data.get() + p.len, p.cap - p.len};
}

void BodyBuffer::addPiece(size_t cap) {
  // Not value-initialised: the pages of a large piece cost nothing until written.
  pieces_.push_back(Piece{std::unique_ptr<char[]>(new char[cap]), cap, 0});
}

void BodyBuffer::commit(size_t n) {
  pieces_.back().len += n;
  size_ += n;
}

size_t BodyBuffer::read(char* out, size_t n) {
  size_t got = 0;
  while (got < n && !pieces_.empty()) {
    Piece& p = pieces_.front();
    size_t take = std::min(n - got, p.len - readPos_);
    std::memcpy(out + got, p.data.get() + readPos_, take);
    got += take;
    readPos_ += take;
    if (readPos_ < p.len) break;
    pieces_.pop_front();
    readPos_ = 0;
  }
  return got;
}

bool MemoryBudget::draw(Conn& c, size_t n, Use use) {
  std::vector<std::shared_ptr<Conn>> shedNow;
  bool ok;
  {
    std::lock_guard lk(mu_);
    if (c.shedMark) return false;
    const size_t after = c.held + n;
    // A big header does not displace another: that would only trade one for the other.
    const bool mayShed = use == Use::kBody || after <= kSheddableHeader;
    auto fits = [&] { return used_ + n <= limit_ && (use == Use::kBody || headerUsed_ + n <= headerLimit_); };
    while (!fits() && mayShed) {
      auto victim = std::find_if(headers_.begin(), headers_.end(),
                                 [&](const auto& e) { return e.second != &c; });
      if (victim == headers_.end()) break;
      auto [size, conn] = *victim;
      if (size <= kSheddableHeader) break;
      headers_.erase(victim);
      used_ -= conn->held;
      headerUsed_ -= conn->held;
      conn->held = 0;
      conn->headerMark = false;
      conn->shedMark = true;
      // A connection on its way out (its last owner gone) has nothing left to tell.
      if (auto sp = conn->weak_from_this().lock()) shedNow.push_back(std::move(sp));
    }
    ok = fits();
    if (ok) {
      indexLocked(c, false);
      used_ += n;
      c.held = after;
      indexLocked(c, true);
    }
  }
  // Its pending wait ends, sees the mark and answers 503.
  for (auto& v : shedNow) {
    net::post(v->sock.get_executor(), [v] {
      error_code ec;
      v->sock.cancel(ec);
    });
  }
  return ok;
}

void MemoryBudget::release(Conn& c, size_t n) {
  std::lock_guard lk(mu_);
  n = std::min(n, c.held);
  indexLocked(c, false);
  c.held -= n;
  used_ -= n;
  indexLocked(c, true);
}

void MemoryBudget::releaseAll(Conn& c) {
  std::lock_guard lk(mu_);
  indexLocked(c, false);
  used_ -= c.held;
  c.held = 0;
  c.headerMark = false;
}

void MemoryBudget::readingHeader(Conn& c, bool reading) {
  std::lock_guard lk(mu_);
  indexLocked(c, false);
  c.headerMark = reading && !c.shedMark;
  indexLocked(c, true);
}

bool MemoryBudget::shed(const Conn& c) {
  std::lock_guard lk(mu_);
  return c.shedMark;
}

void MemoryBudget::indexLocked(Conn& c, bool add) {
  if (!c.headerMark || c.held == 0) return;
  if (add) {
    headers_.emplace(c.held, &c);
    headerUsed_ += c.held;
  } else {
    headers_.erase({c.held, &c});
    headerUsed_ -= c.held;
  }
}

}  // namespace base::http::detail
