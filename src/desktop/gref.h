// RAII for GLib: a reference holder for GObjects and unique_ptrs for strings and errors.
#pragma once
#include <glib-object.h>

#include <memory>
#include <utility>

namespace corva {

// Holds one reference to a GObject. adopt() takes over a reference the caller owns;
// the constructor from a raw pointer adds its own.
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : m_ptr(object) {
    if (m_ptr) g_object_ref(m_ptr);
  }
  static GRef adopt(T* object) {
    GRef r;
    r.m_ptr = object;
    return r;
  }
  GRef(const GRef& other) : GRef(other.m_ptr) {}
  GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~GRef() {
    if (m_ptr) g_object_unref(m_ptr);
  }
  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  void reset() { GRef().swapWith(*this); }

 private:
  void swapWith(GRef& other) { std::swap(m_ptr, other.m_ptr); }
  T* m_ptr = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Out-pointer for GError** arguments: `call(..., GErrorOut(err))`.
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr& target) : m_target(target) {}
  ~GErrorOut() { m_target.reset(m_raw); }
  operator GError**() { return &m_raw; }

 private:
  GErrorPtr& m_target;
  GError* m_raw = nullptr;
};

}  // namespace corva
