#include "app/automation.h"

#include <cmath>
#include <cstdio>

#include "app/appDelegate.h"
#include "platform/notifications.h"
#include "platform/signIn.h"
#include "push/pushClient.h"
#include "services/globalObject.h"
#include "ui/uiAlertController.h"
#include "ui/uiApplication.h"
#include "ui/uiToast.h"
#include "web/mainView.h"

namespace corva {

namespace {
using json = nlohmann::json;

json valueJson(const Value& value) {
  if (auto s = value.string()) return *s;
  if (auto b = value.boolean()) return *b;
  if (auto i = value.integer()) return *i;
  if (auto d = value.real()) return *d;
  if (auto bytes = value.bytes()) return hexString(*bytes);
  if (auto a = value.array()) {
    json out = json::array();
    for (const auto& item : *a) out.push_back(valueJson(item));
    return out;
  }
  json out = json::object();
  for (const auto& [k, item] : *value.dict()) out[k] = valueJson(item);
  return out;
}

json dictJson(const Dict& dict) {
  json out = json::object();
  for (const auto& [k, v] : dict) out[k] = valueJson(v);
  return out;
}

void collectAlerts(const UIView& view, json& out) {
  if (auto* cover = dynamic_cast<const UIAlertControllerView*>(&view); cover && cover->controller) {
    json buttons = json::array();
    for (const auto& action : cover->controller->actions()) buttons.push_back(action.title);
    out.push_back({{"title", cover->controller->title()},
                   {"message", cover->controller->message()},
                   {"buttons", buttons}});
  }
  for (const auto& child : view.subviews()) collectAlerts(*child, out);
}

void collectToasts(const UIView& view, json& out) {
  if (auto* toast = dynamic_cast<const UIToastView*>(&view); toast && !toast->isHidden()) {
    out.push_back(toast->text());
  }
  for (const auto& child : view.subviews()) collectToasts(*child, out);
}

// Front-most first: later siblings lie above earlier ones. Besides buttons, a view with a tap
// recogniser is found by its accessibility label.
UIView* findButton(UIView& view, const std::string& title) {
  if (view.isHidden() || view.alpha() <= 0.01) return nullptr;
  const auto& children = view.subviews();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (UIView* found = findButton(**it, title)) return found;
  }
  auto* button = dynamic_cast<UIButton*>(&view);
  if (button && button->enabled &&
      (button->title() == title || button->accessibilityLabel == title)) {
    return button;
  }
  if (!button && !view.gestureRecognizers().empty() && view.userInteractionEnabled &&
      view.accessibilityLabel == title) {
    return &view;
  }
  return nullptr;
}

// Windows above the app's own (an alert's), lowest first.
std::vector<std::shared_ptr<UIWindow>> windowsAbove(const UIWindow* appWindow) {
  std::vector<std::shared_ptr<UIWindow>> out;
  for (auto& w : UIApplication::shared().windows()) {
    if (w.get() != appWindow) out.push_back(w);
  }
  return out;
}
}  // namespace

Automation::Automation(AppDelegate& app, Services& services, Hooks hooks)
    : m_app(app), m_services(services), m_hooks(std::move(hooks)) {}

json Automation::state() const {
  json s;
  UIViewController* root = m_app.window ? m_app.window->rootViewController() : nullptr;
  s["root"] = root ? json(root->className()) : json(nullptr);
  s["settings"] = dictJson(m_services.userDefaults->dictionaryRepresentation());
  s["shared"] = dictJson(GlobalObject::sharedInstance()->getShareData());
  s["keychain"] = dictJson(GlobalObject::getKeychainItem());
  json alerts = json::array();
  if (m_app.window) collectAlerts(*m_app.window, alerts);
  s["alerts"] = alerts;
  s["views"] = m_app.window ? m_app.window->describe() : json(nullptr);
  json windows = json::array();
  for (auto& w : windowsAbove(m_app.window.get())) windows.push_back(w->describe());
  s["windows"] = windows;
  json opened = json::array();
  if (m_hooks.opened) {
    for (const auto& o : m_hooks.opened()) {
      opened.push_back({{"url", o.url}, {"result", o.result ? json(*o.result) : json(nullptr)}});
    }
  }
  s["opened"] = opened;
  if (m_hooks.dialogHoldsKeyboard) s["dialogHoldsKeyboard"] = m_hooks.dialogHoldsKeyboard();
  if (m_hooks.renderer) s["renderer"] = m_hooks.renderer();
  if (SignInService* signIn = m_services.signIn) {
    s["signInSheet"] = {{"open", signIn->isPresenting()},
                        {"url", signIn->sheetURL()},
                        {"buttons", signIn->sheetButtons()},
                        {"dialogs", signIn->sheetDialogs()},
                        {"message", signIn->sheetMessage()}};
  }
  s["networkActivity"] = UIApplication::shared().networkActivityIndicatorVisible();
  json toasts = json::array();
  if (m_app.window) collectToasts(*m_app.window, toasts);
  s["toasts"] = toasts;
  if (PushClient* push = m_services.push) {
    s["push"] = {{"ready", push->isReady()},   {"notification", push->notiFlag()},
                 {"message", push->msgFlag()}, {"marketing", push->mktFlag()},
                 {"token", push->tokenHex()},  {"customer", push->custId()}};
  }
  if (m_services.notifications) {
    s["badge"] = m_services.notifications->applicationIconBadgeNumber();
  }
  return s;
}

bool Automation::tap(const std::string& title) {
  // An open sign-in sheet lies over the window.
  if (SignInService* signIn = m_services.signIn; signIn && signIn->isPresenting()) {
    return signIn->tapSheetButton(title);
  }
  UIView* found = nullptr;
  auto above = windowsAbove(m_app.window.get());
  for (auto it = above.rbegin(); it != above.rend() && !found; ++it)
    found = findButton(**it, title);
  if (!found && m_app.window) found = findButton(*m_app.window, title);
  if (!found) return false;
  found->accessibilityActivate();
  return true;
}

void Automation::handle(const json& request, std::function<void(json)> reply) {
  auto fail = [&](const std::string& error) { reply({{"ok", false}, {"error", error}}); };
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return fail("a request is a JSON object with a text member \"cmd\"");
  }
  auto text = [&](const char* member) -> std::optional<std::string> {
    if (!request.contains(member) || !request[member].is_string()) return std::nullopt;
    return request[member].get<std::string>();
  };
  const std::string cmd = request["cmd"];
  if (cmd == "state") {
    json answer = state();
    answer["ok"] = true;
    return reply(answer);
  }
  if (cmd == "tap") {
    auto title = text("title");
    if (!title) return fail("tap needs \"title\"");
    if (!tap(*title)) return fail("no button titled \"" + *title + "\"");
    return reply({{"ok", true}});
  }
  if (cmd == "open") {
    auto url = text("url");
    if (!url) return fail("open needs \"url\"");
    bool result = m_app.openURL(*url, {});
    return reply({{"ok", true}, {"result", result}});
  }
  if (cmd == "lifecycle") {
    auto event = text("event");
    static const char* events[] = {"resign", "background", "foreground", "active", "terminate"};
    if (!event || std::find(std::begin(events), std::end(events), *event) == std::end(events)) {
      return fail("lifecycle needs \"event\": resign|background|foreground|active|terminate");
    }
    if (m_hooks.lifecycle) m_hooks.lifecycle(*event);
    return reply({{"ok", true}});
  }
  if (cmd == "screenshot") {
    auto path = text("path");
    if (!path) return fail("screenshot needs \"path\"");
    if (!m_hooks.screenshot) return fail("screenshots are not available");
    m_hooks.screenshot(*path, [reply, path = *path](std::string error) {
      if (!error.empty()) return reply({{"ok", false}, {"error", error}});
      reply({{"ok", true}, {"path", path}});
    });
    return;
  }
  if (cmd == "eval") {
    auto js = text("js");
    if (!js) return fail("eval needs \"js\"");
    auto answer = [reply](ScriptResult result) {
      if (result.error) return reply({{"ok", false}, {"error", *result.error}});
      json value = result.value ? json::parse(*result.value, nullptr, false) : json(nullptr);
      reply({{"ok", true}, {"value", value.is_discarded() ? json(*result.value) : value}});
    };
    if (text("target") == "sheet") {
      if (!m_services.signIn) return fail("no sign-in service");
      return m_services.signIn->evaluateInSheet(*js, answer);
    }
    if (!m_app.mainView || !m_app.mainView->webview)
      return fail("the container has no web view yet");
    m_app.mainView->webview->engine().evaluateJavaScript(*js, answer);
    return;
  }
  if (cmd == "scroll") {
    if (!request.contains("y") || !request["y"].is_number()) return fail("scroll needs \"y\"");
    double y = request["y"].get<double>();
    if (!std::isfinite(y) || y < 0 || y > 1e7) return fail("scroll takes a \"y\" from 0 to 1e7");
    if (!m_app.mainView || !m_app.mainView->webview)
      return fail("the container has no web view yet");
    char script[64];
    std::snprintf(script, sizeof script, "window.scrollTo(0, %.1f)", y);
    m_app.mainView->webview->engine().evaluateJavaScript(script, [reply](ScriptResult result) {
      if (result.error) return reply({{"ok", false}, {"error", *result.error}});
      reply({{"ok", true}});
    });
    return;
  }
  if (cmd == "tabMore") {
    if (!m_app.mainView || !m_app.mainView->tabBarView)
      return fail("the container has no tab bar (start with --tab-bar)");
    m_app.mainView->tabClickMoreViewShow();
    return reply({{"ok", true}, {"raised", !m_app.mainView->is_tabMore}});
  }
  if (cmd == "push") {
    static const std::pair<const char*, ApplicationState> states[] = {
        {"active", ApplicationState::Active},
        {"inactive", ApplicationState::Inactive},
        {"background", ApplicationState::Background}};
    if (!request.contains("payload")) return fail("push needs \"payload\"");
    std::string name = text("state").value_or("active");
    for (const auto& [stateName, state] : states) {
      if (name != stateName) continue;
      m_app.didReceiveRemoteNotification(request["payload"], state);
      return reply({{"ok", true}});
    }
    return fail("push \"state\" is active|inactive|background");
  }
  if (cmd == "log") {
    // What the service client writes to the per-launch log file, without a service call.
    auto entry = text("text");
    if (!entry) return fail("log needs \"text\"");
    GlobalObject::writeLog(*entry);
    return reply({{"ok", true}});
  }
  if (cmd == "quit") {
    reply({{"ok", true}});
    if (m_hooks.quit) m_hooks.quit();
    return;
  }
  fail("unknown command \"" + cmd + "\"");
}

}  // namespace corva
