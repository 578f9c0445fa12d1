/*
 * Builds view trees from JSON layout files. Each object node is made through a registry of class
 * factories and given its common view properties. It then gets label or button properties by its
 * actual type, then user-defined attributes, then its subviews in turn. Button actions are
 * collected while building and bound only after every top-level object exists, so a target may sit
 * anywhere among the loaded views. A parse or type error leaves the load empty.
 */
#include "ui/uiNib.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/log.h"

namespace corva {

namespace {
using json = nlohmann::json;

std::map<std::string, UINib::Factory>& registry() {
  // Five standard classes are built in; registerClass adds to this same map or replaces its
  // entries.
  static std::map<std::string, UINib::Factory> classes = {
      {"UIView", [] { return std::make_shared<UIView>(); }},
      {"UILabel", [] { return std::make_shared<UILabel>(); }},
      {"UIButton", [] { return std::make_shared<UIButton>(); }},
      {"UIImageView", [] { return std::make_shared<UIImageView>(); }},
      {"UIActivityIndicatorView", [] { return std::make_shared<UIActivityIndicatorView>(); }},
  };
  return classes;
}

struct PendingAction {
  // Held weakly so the list does not lengthen a button's life; a button that is already gone is
  // skipped when actions are bound.
  std::weak_ptr<UIButton> button;
  std::string selector;
  std::string target;  // restoration identifier of the receiving view
};

std::shared_ptr<UIView> build(const json& node, std::vector<PendingAction>& actions) {
  std::string cls = node.value("class", "UIView");
  auto& classes = registry();
  auto it = classes.find(cls);
  if (it == classes.end()) diag("UINib - unknown class %s, loaded as UIView", cls.c_str());
  // An unknown class still yields a plain view, so the rest of the layout loads.
  std::shared_ptr<UIView> view = it == classes.end() ? std::make_shared<UIView>() : it->second();

  // A frame that is not an array of exactly four entries is ignored, and the view keeps its frame.
  if (auto f = node.find("frame"); f != node.end() && f->is_array() && f->size() == 4) {
    view->setFrame({(*f)[0].get<double>(), (*f)[1].get<double>(), (*f)[2].get<double>(),
                    (*f)[3].get<double>()});
  }
  view->restorationIdentifier = node.value("restorationIdentifier", "");
  view->accessibilityLabel = node.value("accessibilityLabel", "");
  view->accessibilityHint = node.value("accessibilityHint", "");
  view->accessibilityIdentifier = node.value("accessibilityIdentifier", "");
  if (node.value("accessibilityRole", "") == "alertDialog") {
    view->accessibilityRole = UIAccessibilityRole::AlertDialog;
  }
  view->tag = node.value("tag", 0);
  view->fillsSuperview = node.value("fillsSuperview", false);
  view->centeredInSuperview = node.value("centeredInSuperview", false);
  if (auto c = parseColor(node.value("backgroundColor", ""))) view->setBackgroundColor(*c);
  if (node.contains("alpha")) view->setAlpha(node["alpha"].get<double>());
  if (node.value("hidden", false)) view->setHidden(true);
  if (node.contains("cornerRadius")) view->setCornerRadius(node["cornerRadius"].get<double>());
  if (auto c = parseColor(node.value("borderColor", ""))) {
    view->setBorder(node.value("borderWidth", 1.0), *c);
  }
  auto alignment = [](const std::string& a) {
    return a == "center"  ? TextAlignment::Center
           : a == "right" ? TextAlignment::Right
                          : TextAlignment::Left;
  };
  // A view is set up as a label or a button by its dynamic type, so registered subclasses read
  // these keys too.
  if (auto* label = dynamic_cast<UILabel*>(view.get())) {
    label->setText(node.value("text", ""));
    label->fontSize = node.value("fontSize", 17.0);
    label->bold = node.value("bold", false);
    label->numberOfLines = node.value("numberOfLines", 1);
    label->textAlignment = alignment(node.value("textAlignment", "left"));
    if (auto c = parseColor(node.value("textColor", ""))) label->textColor = *c;
  }
  if (auto* button = dynamic_cast<UIButton*>(view.get())) {
    button->setTitle(node.value("title", ""));
    button->fontSize = node.value("fontSize", 17.0);
    button->bold = node.value("bold", false);
    if (auto c = parseColor(node.value("titleColor", ""))) button->titleColor = *c;
    if (auto a = node.find("action"); a != node.end() && a->is_object()) {
      actions.push_back({std::static_pointer_cast<UIButton>(view), a->value("selector", ""),
                         a->value("target", "")});
    }
  }
  // User-defined attributes, applied after the view exists, as a layout file does.
  if (auto attrs = node.find("attributes"); attrs != node.end() && attrs->is_object()) {
    // An attribute the view does not accept is logged and skipped, and loading goes on.
    for (auto& [key, value] : attrs->items()) {
      if (!view->setAttribute(key, value)) {
        diag("UINib - %s has no attribute %s", cls.c_str(), key.c_str());
      }
    }
  }
  if (auto subs = node.find("subviews"); subs != node.end() && subs->is_array()) {
    // Children are built depth first and add to the same pending action list.
    for (const auto& child : *subs) view->addSubview(build(child, actions));
  }
  return view;
}

UIView* findByIdentifier(UIView& root, const std::string& id) {
  if (root.restorationIdentifier == id) return &root;
  for (auto& child : root.subviews()) {
    if (UIView* found = findByIdentifier(*child, id)) return found;
  }
  return nullptr;
}
}  // namespace

std::optional<Color> parseColor(const std::string& text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  unsigned v[4] = {0, 0, 0, 255};
  // Seven characters give three pairs with full alpha, nine give four; for example, "#FF8000"
  // yields red 1, green 128/255, blue 0 and alpha 1.
  for (size_t i = 0; i < (text.size() - 1) / 2; ++i) {
    std::string part = text.substr(1 + 2 * i, 2);
    char* end = nullptr;
    v[i] = static_cast<unsigned>(std::strtoul(part.c_str(), &end, 16));
    // A pair that does not parse wholly as hexadecimal rejects the whole colour.
    if (*end) return std::nullopt;
  }
  return Color{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
}

void UINib::registerClass(const std::string& className, Factory factory) {
  registry()[className] = std::move(factory);
}

std::vector<std::shared_ptr<UIView>> UINib::loadFromText(const std::string& text) {
  // Parsing without exceptions turns invalid JSON into a discarded value, which then fails the
  // object check below.
  json root = json::parse(text, nullptr, false);
  std::vector<std::shared_ptr<UIView>> views;
  if (!root.is_object() || !root.contains("objects") || !root["objects"].is_array()) {
    diag("UINib - not a layout file");
    return views;
  }
  std::vector<PendingAction> actions;
  try {
    for (const auto& node : root["objects"]) views.push_back(build(node, actions));
  } catch (const json::exception& e) {
    diag("UINib - malformed layout: %s", e.what());
    return {};
  }
  // Bind actions to their targets among the loaded views.
  for (auto& pending : actions) {
    std::weak_ptr<UIView> target;
    for (auto& top : views) {
      // The target is the first match found, searching the top-level trees in load order and each
      // one depth first.
      if (UIView* found = findByIdentifier(*top, pending.target)) {
        target = found->weak_from_this();
        break;
      }
    }
    if (auto button = pending.button.lock()) {
      // The target is held weakly, so the button neither keeps it alive nor reaches it once it is
      // gone. That case and a selector nobody answers are both logged when the button is tapped.
      button->action = [target, selector = pending.selector](UIButton& sender) {
        if (auto t = target.lock(); !t || !t->performAction(selector, sender)) {
          diag("UINib - nobody answers %s", selector.c_str());
        }
      };
    }
  }
  return views;
}

std::vector<std::shared_ptr<UIView>> UINib::loadNibNamed(const std::string& resourceDir,
                                                         const std::string& name) {
  // The layout for a name N is read from N.layout.json in the given folder.
  std::ifstream in(resourceDir + "/" + name + ".layout.json");
  if (!in) {
    diag("UINib - no layout file %s", name.c_str());
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  return loadFromText(text.str());
}

}  // namespace corva
