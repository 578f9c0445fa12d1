// Layout files ("interface files"): JSON trees of views under the resource folder, named
// <name>.layout.json, with classes, frames, restoration identifiers, attributes and actions.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "ui/uiView.h"

namespace corva {

class UINib {
 public:
  using Factory = std::function<std::shared_ptr<UIView>()>;
  // Makes `className` known to the loader (the built-in view classes are known already).
  static void registerClass(const std::string& className, Factory factory);
  // The top-level views of the file, in file order; empty (and logged) when the file is
  // missing or malformed. Unknown classes load as plain UIViews.
  static std::vector<std::shared_ptr<UIView>> loadNibNamed(const std::string& resourceDir,
                                                           const std::string& name);
  // The same from the file's text (tests).
  static std::vector<std::shared_ptr<UIView>> loadFromText(const std::string& text);
};

// "#RRGGBB" or "#RRGGBBAA"; absent when malformed.
std::optional<Color> parseColor(const std::string& text);

}  // namespace corva
