/*
 * Caches text layouts by request and evicts the least recently used. The entries_ map holds the
 * references, while raw prev and next pointers string the same entries from oldest_ to newest_,
 * and bytes_ totals their sizes; the three must change together. find does not refresh an entry:
 * that takes a call to use with the current frame, which moves it to the newest end. add and
 * expire both evict from the oldest end.
 */
#include <cmath>
#include <functional>

#include "qelo/internal/text/text_internal.h"

namespace text {

namespace {

// Hashes agree with equality: +0 and -0 hash alike, and every NaN alike.
size_t floatHash(float f) {
  if (f == 0) return 0;
  if (std::isnan(f)) return 1;
  return std::hash<float>{}(f);
}

void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sameStyle(const Style& a, const Style& b) {
  return a.Family == b.Family && sameFloat(a.Size, b.Size) && a.Weight == b.Weight &&
         a.Italic == b.Italic && sameFloat(a.LineHeight, b.LineHeight) &&
         sameFloat(a.LetterSpacing, b.LetterSpacing) && a.Features == b.Features;
}

}  // namespace

size_t styleHash::operator()(const Style& s) const {
  size_t h = std::hash<std::string>{}(s.Family);
  mix(h, floatHash(s.Size));
  mix(h, std::hash<int64_t>{}(s.Weight));
  mix(h, s.Italic);
  mix(h, floatHash(s.LineHeight));
  mix(h, floatHash(s.LetterSpacing));
  mix(h, std::hash<std::string>{}(s.Features));
  return h;
}

// Each field hashed here must also be compared in paramsSame, with the same treatment of floats,
// or equal requests could hash apart and miss.
size_t paramsHash::operator()(const Params& p) const {
  size_t h = std::hash<std::string>{}(p.Text);
  mix(h, styleHash{}(p.Style));
  mix(h, floatHash(p.Width));
  mix(h, std::hash<int64_t>{}(p.MaxLines));
  mix(h, std::hash<std::string>{}(p.Ellipsis));
  // Three flags take bits 0 to 2 and Align starts at bit 3, so they do not overlap.
  mix(h, p.NoWrap | p.KeepSpaces << 1 | p.NoBreakWords << 2 | p.Align << 3);
  mix(h, std::hash<std::string>{}(p.Spans));
  return h;
}

bool paramsSame::operator()(const Params& a, const Params& b) const {
  return a.Text == b.Text && sameStyle(a.Style, b.Style) && sameFloat(a.Width, b.Width) &&
         a.MaxLines == b.MaxLines && a.Ellipsis == b.Ellipsis && a.NoWrap == b.NoWrap &&
         a.Align == b.Align && a.KeepSpaces == b.KeepSpaces && a.NoBreakWords == b.NoBreakWords &&
         a.Spans == b.Spans;
}

bool hasNaN(const Params& p) {
  return std::isnan(p.Width) || std::isnan(p.Style.Size) || std::isnan(p.Style.LineHeight) ||
         std::isnan(p.Style.LetterSpacing);
}

size_t markHash::operator()(const markKey& k) const {
  size_t h = styleHash{}(k.style);
  mix(h, std::hash<std::string>{}(k.mark));
  mix(h, k.rtl);
  return h;
}

std::shared_ptr<cached> layoutCache::find(const Params& p) {
  // A request holding a NaN equals no request, not even itself.
  if (hasNaN(p)) return nullptr;
  auto it = entries_.find(p);
  return it == entries_.end() ? nullptr : it->second;
}

// Touches the list only, not entries_ or bytes_. The entry must be in the list: for one that is
// not, both null links would reset oldest_ and newest_ and lose the rest.
void layoutCache::unlink(cached* e) {
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    oldest_ = e->next;
  }
  if (e->next) {
    e->next->prev = e->prev;
  } else {
    newest_ = e->prev;
  }
  e->prev = nullptr;
  e->next = nullptr;
}

void layoutCache::use(cached* e, uint64_t frame) {
  e->used = frame;
  if (newest_ == e) return;
  // A new entry has no neighbours and is not oldest_, so it skips unlink.
  if (e->prev || e->next || oldest_ == e) unlink(e);
  e->prev = newest_;
  if (newest_) {
    newest_->next = e;
  } else {
    oldest_ = e;
  }
  newest_ = e;
}

void layoutCache::remove(cached* e) {
  unlink(e);
  bytes_ -= e->bytes;
  auto it = entries_.find(e->layout.Params);
  entries_.erase(it);  // last: the map may hold the only reference to e
}

// e->bytes must be set before the call. Old entries go until the new one fits; one larger than the
// whole budget empties the cache and is still stored.
void layoutCache::add(std::shared_ptr<cached> e, uint64_t frame) {
  // Only a request holding a NaN can meet an equal stored one (it was never
  // found); the stored one can never be found either, so it goes.
  auto same = entries_.find(e->layout.Params);
  if (same != entries_.end()) remove(same->second.get());
  while (oldest_ && (e->bytes + bytes_ > budget || entries_.size() >= maxEntries)) remove(oldest_);
  // Taken before the move empties e; the map's reference keeps it valid afterwards.
  cached* raw = e.get();
  entries_.emplace(raw->layout.Params, std::move(e));
  bytes_ += raw->bytes;
  use(raw, frame);
}

// Stops at the first entry used recently enough, as those after it are newer. Frames must not run
// backwards: the subtraction is unsigned, so a smaller frame would wrap to a huge age.
void layoutCache::expire(uint64_t frame) {
  while (oldest_ && frame - oldest_->used > maxIdleFrames) remove(oldest_);
}

// Unlinking first leaves no stale neighbour pointers in entries that outlive the map through other
// references.
void layoutCache::clear() {
  while (oldest_) unlink(oldest_);
  entries_.clear();
  bytes_ = 0;
}

// An estimate from sizes and capacities, not a measurement. A line spanning 9 code points with
// glyphRoom 12 adds 56 * 12 + 72 * 10 = 1392.
int64_t layoutBytes(const Layout& l) {
  const Params& p = l.Params;
  auto n = static_cast<int64_t>(l.Runes.size());
  int64_t b = 544;
  b += static_cast<int64_t>(p.Text.size() + p.Spans.size() + p.Ellipsis.size() +
                            p.Style.Family.size() + p.Style.Features.size());
  b += 4 * static_cast<int64_t>(l.Runes.capacity());
  if (l.Lines.capacity() > 1) b += 152 * static_cast<int64_t>(l.Lines.capacity());
  b += 8 * (n + 1);
  for (const Line& line : l.Lines) b += 56 * line.glyphRoom + 72 * (line.End - line.Start + 1);
  return b;
}

}  // namespace text
