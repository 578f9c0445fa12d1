/*
 * Answers JSON requests from an outside driver. handle checks the "cmd" member, finds it in the
 * kCommands table and runs that command with a Call, which bundles the delegate, services, hooks,
 * request and reply. Commands can report app state, tap views by title across windows, open URLs,
 * forward lifecycle and push events, run script in the web view or sign-in sheet, scroll, take
 * screenshots, write the log and quit. A command replies either at once or from a hook's or script
 * engine's completion.
 */
#include "app/automation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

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

// Kinds are tried in order (text, boolean, integer, real, bytes as hex text, array), and anything
// else is read as a dictionary; arrays and dictionaries recurse.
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

// Keys are kept as they are and each value goes through valueJson, so nested settings keep their
// shape.
json dictJson(const Dict& dict) {
  json out = json::object();
  for (const auto& [k, v] : dict) out[k] = valueJson(v);
  return out;
}

// Depth-first over the whole tree: each alert cover with a controller adds its title, message and
// button titles in action order, and the walk still goes into the cover's own children.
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

// A hidden toast is left out, but its children are still searched.
void collectToasts(const UIView& view, json& out) {
  if (auto* toast = dynamic_cast<const UIToastView*>(&view); toast && !toast->isHidden()) {
    out.push_back(toast->text());
  }
  for (const auto& child : view.subviews()) collectToasts(*child, out);
}

// Front-most first: later siblings lie above earlier ones. Besides buttons, a view with a tap
// recogniser is found by its accessibility label.
UIView* findButton(UIView& view, const std::string& title) {
  // A hidden or nearly transparent view hides its whole subtree: at alpha 0.01 or below, for
  // example 0.005 while fading, nothing inside it can be tapped.
  if (view.isHidden() || view.alpha() <= 0.01) return nullptr;
  const auto& children = view.subviews();
  // Children are tried last to first so the front-most match wins, and before the view itself, so
  // a nested match beats its parent.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (UIView* found = findButton(**it, title)) return found;
  }
  // A disabled button never matches, even when its title or label does.
  auto* button = dynamic_cast<UIButton*>(&view);
  if (button && button->enabled &&
      (button->title() == title || button->accessibilityLabel == title)) {
    return button;
  }
  // A view that is not a button matches only when it has a recogniser, takes interaction and has
  // that exact accessibility label.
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
  // With no window, or a window without a root, "root" is JSON null.
  UIViewController* root = m_app.window ? m_app.window->rootViewController() : nullptr;
  s["root"] = root ? json(root->className()) : json(nullptr);
  // Settings, shared data and keychain items are copied in full.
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
  // Without the hook "opened" stays an empty array; an entry with no result shows null.
  if (m_hooks.opened) {
    for (const auto& o : m_hooks.opened()) {
      opened.push_back({{"url", o.url}, {"result", o.result ? json(*o.result) : json(nullptr)}});
    }
  }
  s["opened"] = opened;
  // These keys appear only when their hook is set.
  if (m_hooks.dialogHoldsKeyboard) s["dialogHoldsKeyboard"] = m_hooks.dialogHoldsKeyboard();
  if (m_hooks.renderer) s["renderer"] = m_hooks.renderer();
  // "signInSheet" and, further down, "push" appear only when that service exists.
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
  if (PushMessaging* push = m_services.push) {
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
  // Other windows are searched from the topmost down, stopping at the first match, and the app's
  // window comes last.
  auto above = windowsAbove(m_app.window.get());
  for (auto it = above.rbegin(); it != above.rend() && !found; ++it)
    found = findButton(**it, title);
  if (!found && m_app.window) found = findButton(*m_app.window, title);
  if (!found) return false;
  // The match is activated through accessibility, not a simulated touch.
  found->accessibilityActivate();
  return true;
}

namespace {

// One request being answered: what a command reads and whom it answers.
struct Call {
  Automation& automation;
  AppDelegate& app;
  Services& services;
  const Automation::Hooks& hooks;
  const json& request;
  // Asynchronous commands copy this into their completions, since the Call lives only as long as
  // handle.
  std::function<void(json)> reply;

  void fail(const std::string& error) const { reply({{"ok", false}, {"error", error}}); }
  void ok() const { reply({{"ok", true}}); }
  std::optional<std::string> text(const char* member) const {
    // A missing or non-text member counts as absent, so a numeric "title" is treated as no title.
    if (!request.contains(member) || !request[member].is_string()) return std::nullopt;
    return request[member].get<std::string>();
  }
  // The container's web view, when it has one; fails the call otherwise.
  WKWebView* webView() const {
    // Fails the call itself, so a caller only has to return on nullptr.
    if (!app.mainView || !app.mainView->webview) {
      fail("the container has no web view yet");
      return nullptr;
    }
    return app.mainView->webview.get();
  }
};

void stateCommand(const Call& call) {
  json answer = call.automation.state();
  // The state object itself is the answer, with "ok" added.
  answer["ok"] = true;
  call.reply(answer);
}

void tapCommand(const Call& call) {
  auto title = call.text("title");
  if (!title) return call.fail("tap needs \"title\"");
  if (!call.automation.tap(*title)) return call.fail("no button titled \"" + *title + "\"");
  call.ok();
}

void openCommand(const Call& call) {
  auto url = call.text("url");
  if (!url) return call.fail("open needs \"url\"");
  // The answer is ok even when openURL returns false; "result" carries that outcome.
  bool result = call.app.openURL(*url, {});
  call.reply({{"ok", true}, {"result", result}});
}

void lifecycleCommand(const Call& call) {
  auto event = call.text("event");
  static const char* events[] = {"resign", "background", "foreground", "active", "terminate"};
  // Only these five names are accepted; with no lifecycle hook the call still answers ok.
  if (!event || std::find(std::begin(events), std::end(events), *event) == std::end(events)) {
    return call.fail("lifecycle needs \"event\": resign|background|foreground|active|terminate");
  }
  if (call.hooks.lifecycle) call.hooks.lifecycle(*event);
  call.ok();
}

void screenshotCommand(const Call& call) {
  auto path = call.text("path");
  if (!path) return call.fail("screenshot needs \"path\"");
  if (!call.hooks.screenshot) return call.fail("screenshots are not available");
  // The reply waits for the hook's callback: an empty error text means the file was written.
  call.hooks.screenshot(*path, [reply = call.reply, path = *path](std::string error) {
    if (!error.empty()) return reply({{"ok", false}, {"error", error}});
    reply({{"ok", true}, {"path", path}});
  });
}

void evalCommand(const Call& call) {
  auto js = call.text("js");
  if (!js) return call.fail("eval needs \"js\"");
  auto answer = [reply = call.reply](ScriptResult result) {
    if (result.error) return reply({{"ok", false}, {"error", *result.error}});
    // Parsing does not throw: a value "42" becomes the number 42, while text that is not JSON,
    // such as abc, comes back as the string "abc".
    json value = result.value ? json::parse(*result.value, nullptr, false) : json(nullptr);
    reply({{"ok", true}, {"value", value.is_discarded() ? json(*result.value) : value}});
  };
  // Only "sheet" targets the sign-in sheet; any other or missing target uses the container's web
  // view.
  if (call.text("target") == "sheet") {
    if (!call.services.signIn) return call.fail("no sign-in service");
    return call.services.signIn->evaluateInSheet(*js, answer);
  }
  if (WKWebView* webView = call.webView()) webView->engine().evaluateJavaScript(*js, answer);
}

void scrollCommand(const Call& call) {
  const json& request = call.request;
  if (!request.contains("y") || !request["y"].is_number()) return call.fail("scroll needs \"y\"");
  double y = request["y"].get<double>();
  // The range keeps the script short: 1500 gives "window.scrollTo(0, 1500.0)", and even 1e7 fits
  // the 64-byte buffer.
  if (!std::isfinite(y) || y < 0 || y > 1e7) {
    return call.fail("scroll takes a \"y\" from 0 to 1e7");
  }
  WKWebView* webView = call.webView();
  if (!webView) return;
  char script[64];
  std::snprintf(script, sizeof script, "window.scrollTo(0, %.1f)", y);
  webView->engine().evaluateJavaScript(script, [reply = call.reply](ScriptResult result) {
    if (result.error) return reply({{"ok", false}, {"error", *result.error}});
    reply({{"ok", true}});
  });
}

void tabMoreCommand(const Call& call) {
  auto& container = call.app.mainView;
  if (!container || !container->tabBarView) {
    return call.fail("the container has no tab bar (start with --tab-bar)");
  }
  container->tabClickMoreViewShow();
  // "raised" is the negation of is_tabMore as it stands after the toggle.
  call.reply({{"ok", true}, {"raised", !container->is_tabMore}});
}

void pushCommand(const Call& call) {
  static const std::pair<const char*, ApplicationState> states[] = {
      {"active", ApplicationState::Active},
      {"inactive", ApplicationState::Inactive},
      {"background", ApplicationState::Background}};
  if (!call.request.contains("payload")) return call.fail("push needs \"payload\"");
  // The state defaults to "active"; the payload is passed on unchecked, whatever JSON it holds.
  std::string name = call.text("state").value_or("active");
  for (const auto& [stateName, state] : states) {
    if (name != stateName) continue;
    call.app.didReceiveRemoteNotification(call.request["payload"], state);
    return call.ok();
  }
  call.fail("push \"state\" is active|inactive|background");
}

void logCommand(const Call& call) {
  // What the service client writes to the per-launch log file, without a service call.
  auto entry = call.text("text");
  if (!entry) return call.fail("log needs \"text\"");
  // Writes the text straight to the log.
  GlobalObject::writeLog(*entry);
  call.ok();
}

void quitCommand(const Call& call) {
  // The answer goes out before the quit hook runs.
  call.ok();
  if (call.hooks.quit) call.hooks.quit();
}

// Names are matched exactly, by a linear search in handle.
constexpr std::pair<std::string_view, void (*)(const Call&)> kCommands[] = {
    {"state", &stateCommand},
    {"tap", &tapCommand},
    {"open", &openCommand},
    {"lifecycle", &lifecycleCommand},
    {"screenshot", &screenshotCommand},
    {"eval", &evalCommand},
    {"scroll", &scrollCommand},
    {"tabMore", &tabMoreCommand},
    {"push", &pushCommand},
    {"log", &logCommand},
    {"quit", &quitCommand},
};

}  // namespace

void Automation::handle(const json& request, std::function<void(json)> reply) {
  const Call call{*this, m_app, m_services, m_hooks, request, std::move(reply)};
  // Anything but an object with a text "cmd" fails before any command runs.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return call.fail("a request is a JSON object with a text member \"cmd\"");
  }
  const std::string cmd = request["cmd"];
  for (const auto& [name, run] : kCommands) {
    if (name == cmd) return run(call);
  }
  // An unknown command name is echoed back in the error.
  call.fail("unknown command \"" + cmd + "\"");
}

}  // namespace corva
