/*
 * Runs tasks on GLib's default main context. post() attaches an idle source and postAfter() a
 * timeout; each source carries a heap Pending that GLib frees through destroy() when the source
 * ends, fired or removed. Only timed tasks get a TaskId from the counter, mapped in m_sources to
 * GLib's source id so that cancel() and the destructor can remove them.
 */
#include "desktop/glibMainQueue.h"

namespace corva {

struct GlibMainQueue::Pending {
  GlibMainQueue* queue;
  TaskId id;  // 0 for post(): not cancellable, may come from any thread
  std::function<void()> task;
};

GlibMainQueue::GlibMainQueue() : m_context(g_main_context_default()) {}

GlibMainQueue::~GlibMainQueue() {
  for (auto& [id, source] : m_sources) g_source_remove(source);
}

gboolean GlibMainQueue::run(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // The entry is erased before the task runs, so a task that cancels its own id finds nothing and
  // does not remove the source being dispatched.
  if (pending->id) pending->queue->m_sources.erase(pending->id);
  pending->task();
  return G_SOURCE_REMOVE;
}

void GlibMainQueue::destroy(gpointer data) { delete static_cast<Pending*>(data); }

void GlibMainQueue::post(std::function<void()> task) {
  // g_main_context_invoke would run at once when called on the main thread; always defer.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibMainQueue::run, new Pending{this, 0, std::move(task)},
                        &GlibMainQueue::destroy);
  g_source_attach(source, m_context);
  g_source_unref(source);
}

MainQueue::TaskId GlibMainQueue::postAfter(Duration delay, std::function<void()> task) {
  // Ids start at 1, so 0 stays free to mark post()'s tasks.
  TaskId id = m_next++;
  guint source =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &GlibMainQueue::run,
                         new Pending{this, id, std::move(task)}, &GlibMainQueue::destroy);
  m_sources[id] = source;
  return id;
}

void GlibMainQueue::cancel(TaskId id) {
  auto it = m_sources.find(id);
  if (it == m_sources.end()) return;
  g_source_remove(it->second);
  m_sources.erase(it);
}

}  // namespace corva
