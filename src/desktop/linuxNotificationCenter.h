// The notification port on a Linux desktop: permission from the session bus's notification
// service and GNOME's per-application setting, the token and pushes from the push channel,
// desktop notifications through the GApplication, the badge as a launcher-entry signal.
// A notification's action names its push by an opaque id; the push waits in a PendingPushStore.
#pragma once
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/gref.h"
#include "desktop/pushChannel.h"
#include "desktop/storage/pendingPushStore.h"
#include "platform/notifications.h"

namespace corva {

class LinuxNotificationCenter : public RemoteNotifications {
 public:
  // `windowActive` tells whether the app's window is the active one; `desktopFileId` names the
  // .desktop file (without ".desktop") for the per-app setting and the launcher entry.
  // `pending` keeps the pushes of sent notifications and outlives this object.
  LinuxNotificationCenter(GApplication* app, std::unique_ptr<PushChannel> channel,
                          std::string desktopFileId, std::function<bool()> windowActive,
                          PendingPushStore& pending);
  ~LinuxNotificationCenter() override;

  void setDelegate(RemoteNotificationsDelegate* delegate) override { m_delegate = delegate; }
  void registerUserNotificationSettings(unsigned types) override;
  void registerForRemoteNotifications() override;
  unsigned currentUserNotificationSettings() const override { return m_granted; }
  void setApplicationIconBadgeNumber(long number) override;
  long applicationIconBadgeNumber() const override { return m_badge; }

  // The default action of a desktop notification carries the id of its pending push. Answers
  // that push, taken out of the store, and withdraws the notification; anything that is not
  // the id of a pending push (a payload, a made-up or expired id) answers absent and is logged
  // without its content. Static for the activation that starts the app, before this exists.
  static std::optional<nlohmann::json> claimNotification(GApplication* app,
                                                         PendingPushStore& pending,
                                                         const std::string& target);
  std::optional<nlohmann::json> claimNotification(const std::string& target) {
    return claimNotification(m_app, m_pending, target);
  }
  // Shows a claimed push, as the notification's action does.
  void showNotifiedPush(const nlohmann::json& payload);
  // The action's name on the application ("app.<name>").
  static constexpr const char* kOpenPushAction = "open-push";

 private:
  void permissionAnswered(bool serviceAnswers);
  void payloadArrived(const nlohmann::json& payload);
  void flushPending();

  GApplication* m_app;
  std::unique_ptr<PushChannel> m_channel;
  std::string m_desktopFileId;
  std::function<bool()> m_windowActive;
  PendingPushStore& m_pending;
  RemoteNotificationsDelegate* m_delegate = nullptr;
  unsigned m_requested = 0;
  unsigned m_granted = 0;
  bool m_answered = false;
  bool m_asking = false;
  // What the channel said before the permission answer, delivered after it.
  std::optional<std::vector<unsigned char>> m_pendingToken;
  std::optional<std::string> m_pendingFailure;
  long m_badge = 0;
  unsigned long m_notificationCount = 0;
  GRef<GCancellable> m_cancellable;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
