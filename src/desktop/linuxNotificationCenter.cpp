/*
 * Implements the notification port over the session bus. Permission is asked without blocking,
 * through a bus lookup and a GetCapabilities call, and then narrowed by GNOME's per-application
 * settings. The push channel's token or failure waits until both the permission answer and a
 * delegate exist, then flushPending delivers it. Payloads go to the delegate while the window is
 * active; otherwise each becomes a desktop notification whose action carries only an id saved in
 * the PendingPushStore, which claimNotification later redeems. A weak handle on m_alive and the
 * cancellable stop async callbacks from using a destroyed object.
 */
#include "desktop/linuxNotificationCenter.h"

#include <algorithm>

#include "platform/log.h"
#include "push/pushClient.h"

namespace corva {

namespace {
using json = nlohmann::json;

constexpr const char* kAppSchema = "org.gnome.desktop.notifications.application";

// GNOME's per-application switches; no schema (another desktop) means nothing is switched off.
unsigned typesAllowedByDesktop(const std::string& desktopFileId, unsigned requested) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return requested;
  GPtr<GSettingsSchema, g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source, kAppSchema, TRUE));
  if (!schema) return requested;
  // Dots become dashes and letters are lowered, so Org.Example.App reads settings at
  // /org/gnome/desktop/notifications/application/org-example-app/.
  std::string id = desktopFileId;
  std::transform(id.begin(), id.end(), id.begin(),
                 [](char c) { return c == '.' ? '-' : static_cast<char>(g_ascii_tolower(c)); });
  std::string path = "/org/gnome/desktop/notifications/application/" + id + "/";
  auto settings = GRef<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, path.c_str()));
  unsigned allowed = requested;
  // Each key's presence is tested first because GSettings does not allow reading a key its schema
  // lacks; a disabled app gets no types, while disabled sound clears only the sound bit.
  if (g_settings_schema_has_key(schema.get(), "enable") &&
      !g_settings_get_boolean(settings.get(), "enable")) {
    return kNotificationTypeNone;
  }
  if (g_settings_schema_has_key(schema.get(), "enable-sound-alerts") &&
      !g_settings_get_boolean(settings.get(), "enable-sound-alerts")) {
    allowed &= ~static_cast<unsigned>(kNotificationTypeSound);
  }
  return allowed;
}

// Context handed to an async callback: the raw object plus a weak handle that fails to lock once
// the object and its m_alive are gone, so self is used only after a successful lock.
struct Call {
  LinuxNotificationCenter* self;
  std::weak_ptr<bool> alive;
};

// Enough of an id to follow it through the log.
std::string shortId(const std::string& id) { return id.substr(0, 8) + "…"; }

// A null application is ignored.
void withdraw(GApplication* app, const std::string& id) {
  if (app) g_application_withdraw_notification(app, id.c_str());
}
}  // namespace

LinuxNotificationCenter::LinuxNotificationCenter(GApplication* app,
                                                 std::unique_ptr<PushChannel> channel,
                                                 std::string desktopFileId,
                                                 std::function<bool()> windowActive,
                                                 PendingPushStore& pending)
    : m_app(app),
      m_channel(std::move(channel)),
      m_desktopFileId(std::move(desktopFileId)),
      m_windowActive(std::move(windowActive)),
      m_pending(pending),
      m_cancellable(GRef<GCancellable>::adopt(g_cancellable_new())) {
  // Pushes kept past their day: a click on their notifications would show nothing.
  for (const auto& id : m_pending.prune()) withdraw(m_app, id);
}

LinuxNotificationCenter::~LinuxNotificationCenter() {
  *m_alive = false;
  // Cancelled bus calls still run their callbacks with an error; these free their Call and stop at
  // the alive check.
  g_cancellable_cancel(m_cancellable.get());
}

void LinuxNotificationCenter::registerUserNotificationSettings(unsigned types) {
  // The latest request is kept even while a query is in flight, and that query's answer uses it,
  // so repeated calls never start a second query.
  m_requested = types;
  if (m_asking) return;
  m_asking = true;
  // Whether a notification service answers on the session bus; no blocking call.
  g_bus_get(
      G_BUS_TYPE_SESSION, m_cancellable.get(),
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Owning the Call here frees it on every return path.
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GErrorPtr error;
        auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, GErrorOut(error)));
        // The result is finished before this check so the error and connection are released even
        // when the object is gone.
        if (!call->alive.lock()) return;
        if (!bus) {
          diag(">>>>>> LinuxNotificationCenter - no session bus: %s", error ? error->message : "?");
          call->self->permissionAnswered(false);
          return;
        }
        // Only whether the service replies within 5000 ms matters; the capability list itself is
        // not read.
        g_dbus_connection_call(
            bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, call->self->m_cancellable.get(),
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Call> call(static_cast<Call*>(data));
              GErrorPtr error;
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result,
                                                              GErrorOut(error));
              if (reply) g_variant_unref(reply);
              if (!call->alive.lock()) return;
              if (!reply) {
                diag(">>>>>> LinuxNotificationCenter - no notification service: %s",
                     error ? error->message : "?");
              }
              call->self->permissionAnswered(reply != nullptr);
            },
            new Call{call->self, call->alive});
      },
      new Call{this, m_alive});
}

void LinuxNotificationCenter::permissionAnswered(bool serviceAnswers) {
  m_asking = false;
  // Only alert and sound can be granted: a request for alert, sound and badge yields alert and
  // sound, or just alert when GNOME's sound alerts are off.
  m_granted = serviceAnswers
                  ? typesAllowedByDesktop(m_desktopFileId, m_requested & (kNotificationTypeAlert |
                                                                          kNotificationTypeSound))
                  : kNotificationTypeNone;
  m_answered = true;
  if (m_delegate) m_delegate->didRegisterUserNotificationSettings(m_granted);
  // Delivers a token or failure the channel reported while the answer was outstanding.
  flushPending();
}

void LinuxNotificationCenter::flushPending() {
  // setDelegate does not flush, so anything held waits for the next answer, token or failure after
  // a delegate is set.
  if (!m_answered || !m_delegate) return;
  // When both are waiting the failure is delivered before the token.
  if (m_pendingFailure) {
    std::string error = std::move(*m_pendingFailure);
    m_pendingFailure.reset();
    m_delegate->didFailToRegisterForRemoteNotificationsWithError(error);
  }
  if (m_pendingToken) {
    auto token = std::move(*m_pendingToken);
    m_pendingToken.reset();
    m_delegate->didRegisterForRemoteNotificationsWithDeviceToken(token);
  }
}

void LinuxNotificationCenter::registerForRemoteNotifications() {
  if (!m_channel) {
    // Flushed on a later idle turn so the delegate hears the failure after this call returns; the
    // destroy notify frees the Call whether or not the source runs.
    m_pendingFailure = "no push channel";
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          if (call->alive.lock()) call->self->flushPending();
          return G_SOURCE_REMOVE;
        },
        new Call{this, m_alive}, +[](gpointer data) { delete static_cast<Call*>(data); });
    return;
  }
  PushChannel::Callbacks callbacks;
  callbacks.token = [this](std::vector<unsigned char> token) {
    // A newer token replaces one still waiting.
    m_pendingToken = std::move(token);
    flushPending();
  };
  callbacks.failure = [this](std::string error) {
    m_pendingFailure = std::move(error);
    flushPending();
  };
  callbacks.payload = [this](json payload) { payloadArrived(payload); };
  m_channel->start(std::move(callbacks));
}

void LinuxNotificationCenter::payloadArrived(const json& payload) {
  if (!m_delegate) return;
  // With no activity test the window counts as active, so the payload goes straight to the
  // delegate.
  if (!m_windowActive || m_windowActive()) {
    m_delegate->didReceiveRemoteNotification(payload, ApplicationState::Active);
    return;
  }
  // Not in front: only a desktop notification; its default action delivers the payload.
  auto [title, body] = pushAlert(payload);
  if (title.empty()) title = "코르바몰";
  if (body.size() > 1000) body = body.substr(0, 1000);  // may cut a character; GLib validates
  // Invalid UTF-8 empties the body but still sends the notification; an invalid title falls back
  // to the default one.
  if (!g_utf8_validate(body.c_str(), static_cast<gssize>(body.size()), nullptr)) body.clear();
  if (!g_utf8_validate(title.c_str(), -1, nullptr)) title = "코르바몰";
  auto notification = GRef<GNotification>::adopt(g_notification_new(title.c_str()));
  g_notification_set_body(notification.get(), body.c_str());
  // The action carries an id only: whoever can call the app's actions on the session bus can
  // at most bring up a push that really arrived, never one of their own.
  std::optional<std::string> id = PendingPushStore::newId();
  std::vector<std::string> dropped;
  // Saving may evict older pushes; their ids come back in dropped and their notifications are
  // withdrawn below, so their clicks find nothing stale.
  if (id && m_pending.save(*id, payload, &dropped)) {
    g_notification_set_default_action_and_target_value(
        notification.get(), (std::string("app.") + kOpenPushAction).c_str(),
        g_variant_new_string(id->c_str()));
  } else {
    // Without a default action a click only brings the app forward.
    diag(
        ">>>>>> LinuxNotificationCenter - the push could not be kept; its notification opens "
        "the app only");
    // Without a store id a counter still gives a distinct id, push-1, push-2 and so on.
    if (!id) id = "push-" + std::to_string(++m_notificationCount);
  }
  for (const auto& gone : dropped) withdraw(m_app, gone);
  g_application_send_notification(m_app, id->c_str(), notification.get());
  diag(">>>>>> LinuxNotificationCenter - desktop notification %s sent", shortId(*id).c_str());
}

std::optional<json> LinuxNotificationCenter::claimNotification(GApplication* app,
                                                               PendingPushStore& pending,
                                                               const std::string& target) {
  // Checked before the store is touched, so arbitrary action text never reaches it.
  if (!PendingPushStore::isValidId(target)) {
    // Never the text itself: it came from whoever called the action.
    const bool payloadLike = !target.empty() && (target[0] == '{' || target[0] == '[');
    diag(
        ">>>>>> LinuxNotificationCenter::claimNotification - refused: %s (%zu bytes) in place "
        "of a notification id",
        payloadLike ? "a payload" : "a malformed target", target.size());
    return std::nullopt;
  }
  auto taken = pending.take(target);
  const std::string name = shortId(target);
  // Only outcomes where the id named a stored push withdraw its notification; Unknown and
  // Malformed leave the desktop as it is.
  switch (taken.outcome) {
    case PendingPushStore::Outcome::Found:
      withdraw(app, target);
      diag(">>>>>> LinuxNotificationCenter::claimNotification - showing the push of %s",
           name.c_str());
      return std::move(taken.payload);
    case PendingPushStore::Outcome::Expired:
      withdraw(app, target);
      diag(">>>>>> LinuxNotificationCenter::claimNotification - the push of %s expired; not shown",
           name.c_str());
      break;
    case PendingPushStore::Outcome::Damaged:
      withdraw(app, target);
      diag(
          ">>>>>> LinuxNotificationCenter::claimNotification - the push of %s is unreadable; not "
          "shown",
          name.c_str());
      break;
    case PendingPushStore::Outcome::Unknown:
    case PendingPushStore::Outcome::Malformed:
      diag(">>>>>> LinuxNotificationCenter::claimNotification - refused: no pending push %s",
           name.c_str());
      break;
  }
  return std::nullopt;
}

void LinuxNotificationCenter::showNotifiedPush(const json& payload) {
  if (m_delegate) m_delegate->didReceiveRemoteNotification(payload, ApplicationState::Inactive);
}

void LinuxNotificationCenter::setApplicationIconBadgeNumber(long number) {
  // Negative counts become 0, so -3 is kept and published as 0, which also hides the count.
  m_badge = std::max(0L, number);
  // The badge is stored even without a bus connection, so applicationIconBadgeNumber still answers
  // it.
  GDBusConnection* bus = m_app ? g_application_get_dbus_connection(m_app) : nullptr;
  if (!bus) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(m_badge));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(m_badge > 0));
  std::string uri = "application://" + m_desktopFileId + ".desktop";
  GErrorPtr error;
  // A null destination broadcasts the signal to every listener on the bus.
  g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/corvamall",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &props), GErrorOut(error));
  // A failed emit is only logged; the stored badge keeps the new value.
  if (error) diag(">>>>>> LinuxNotificationCenter - badge not published: %s", error->message);
}

}  // namespace corva
