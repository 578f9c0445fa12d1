// RAII for GLib: a reference holder for GObjects, and unique_ptrs for everything else the app
// frees (GLib's boxed and counted types, and the libraries' on top of them).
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

// Frees with `Free`, the type's own release function: GPtr<GUri, g_uri_unref>.
template <auto Free>
struct GDeleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using GPtr = std::unique_ptr<T, GDeleter<Free>>;

using GCharPtr = GPtr<char, g_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GErrorPtr = GPtr<GError, g_error_free>;
using GUriPtr = GPtr<GUri, g_uri_unref>;
using GMainContextPtr = GPtr<GMainContext, g_main_context_unref>;
using GMainLoopPtr = GPtr<GMainLoop, g_main_loop_unref>;
using GVariantPtr = GPtr<GVariant, g_variant_unref>;
using GDateTimePtr = GPtr<GDateTime, g_date_time_unref>;
// Only our reference; the context keeps an attached source until it is destroyed.
using GSourceRef = GPtr<GSource, g_source_unref>;

inline void destroyAndUnrefSource(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
// Removes the source from its context too.
using GSourcePtr = GPtr<GSource, destroyAndUnrefSource>;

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
