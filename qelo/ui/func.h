// Func<Sig>: a callback stored inside the node that holds it. Views set the
// same callbacks on every build pass, so a callable that fits the inline
// buffer (any lambda capturing up to six pointers) costs no allocation;
// larger ones fall back to the heap.
//
//   ui::Func<void()> f = [&] { ++clicks; };
//   if (f) f();
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ui {

template <class Sig>
class Func;

template <class R, class... A>
class Func<R(A...)> {
  static constexpr size_t inlineSize = 48;

 public:
  Func() = default;
  Func(std::nullptr_t) {}
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Func> && std::is_invocable_r_v<R, F&, A...>)
  Func(F&& f) {
    using D = std::decay_t<F>;
    // A null pointer makes an empty Func; a function named directly is never null.
    if constexpr ((std::is_pointer_v<D> || std::is_member_pointer_v<D>) &&
                  !std::is_function_v<std::remove_reference_t<F>>) {
      if (!f) return;
    }
    if constexpr (sizeof(D) <= inlineSize && alignof(D) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<D>) {
      new (buf_) D(std::forward<F>(f));
      ops_ = &inlineOps<D>;
    } else {
      *reinterpret_cast<D**>(buf_) = new D(std::forward<F>(f));
      ops_ = &heapOps<D>;
    }
  }
  Func(const Func& o) : ops_(o.ops_) {
    if (ops_) ops_->copy(buf_, o.buf_);
  }
  Func(Func&& o) noexcept : ops_(o.ops_) {
    if (ops_) ops_->move(buf_, o.buf_);
    o.ops_ = nullptr;
  }
  Func& operator=(const Func& o) {
    if (!o.ops_) {
      reset();
    } else if (this != &o) {
      Func t(o);
      *this = std::move(t);
    }
    return *this;
  }
  Func& operator=(Func&& o) noexcept {
    if (this != &o) {
      reset();
      ops_ = o.ops_;
      if (ops_) ops_->move(buf_, o.buf_);
      o.ops_ = nullptr;
    }
    return *this;
  }
  ~Func() { reset(); }

  void reset() {
    if (ops_) ops_->destroy(buf_);
    ops_ = nullptr;
  }
  explicit operator bool() const { return ops_ != nullptr; }
  R operator()(A... a) const { return ops_->call(const_cast<unsigned char*>(buf_), std::forward<A>(a)...); }

 private:
  struct Ops {
    R (*call)(void*, A&&...);
    void (*copy)(void*, const void*);
    void (*move)(void*, void*);
    void (*destroy)(void*);
  };
  template <class D>
  static constexpr Ops inlineOps{
      [](void* p, A&&... a) -> R { return (*static_cast<D*>(p))(std::forward<A>(a)...); },
      [](void* d, const void* s) { new (d) D(*static_cast<const D*>(s)); },
      [](void* d, void* s) {
        new (d) D(std::move(*static_cast<D*>(s)));
        static_cast<D*>(s)->~D();
      },
      [](void* p) { static_cast<D*>(p)->~D(); }};
  template <class D>
  static constexpr Ops heapOps{
      [](void* p, A&&... a) -> R { return (**static_cast<D**>(p))(std::forward<A>(a)...); },
      [](void* d, const void* s) { *static_cast<D**>(d) = new D(**static_cast<D* const*>(s)); },
      [](void* d, void* s) { *static_cast<D**>(d) = *static_cast<D**>(s); },
      [](void* p) { delete *static_cast<D**>(p); }};

  alignas(std::max_align_t) unsigned char buf_[inlineSize];
  const Ops* ops_ = nullptr;
};

// FuncBox<Sig>: a Func kept outside the record that holds it, for callbacks
// that few records set. The record carries one pointer; the Func is made at
// the first assignment and kept when the callback is reset, so a record that
// an arena reuses pays for it once. It is set, tested and called like the
// Func it holds; an empty box is an empty Func.
//
//   ui::FuncBox<void()> f;
//   f = [&] { ++clicks; };
//   if (f) f();
template <class Sig>
class FuncBox;

template <class R, class... A>
class FuncBox<R(A...)> {
 public:
  FuncBox() = default;
  FuncBox(const FuncBox& o) : p_(o ? std::make_unique<Func<R(A...)>>(*o.p_) : nullptr) {}
  FuncBox& operator=(const FuncBox& o) {
    if (!o) {
      reset();
    } else if (this != &o) {
      make() = *o.p_;
    }
    return *this;
  }
  FuncBox& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, FuncBox> && std::is_constructible_v<Func<R(A...)>, F>)
  FuncBox& operator=(F&& f) {
    make() = Func<R(A...)>(std::forward<F>(f));
    return *this;
  }

  // Empties the callback and keeps its storage.
  void reset() {
    if (p_) p_->reset();
  }
  explicit operator bool() const { return p_ && *p_; }
  R operator()(A... a) const { return (*p_)(std::forward<A>(a)...); }

 private:
  Func<R(A...)>& make() {
    if (!p_) p_ = std::make_unique<Func<R(A...)>>();
    return *p_;
  }

  std::unique_ptr<Func<R(A...)>> p_;
};

}  // namespace ui
