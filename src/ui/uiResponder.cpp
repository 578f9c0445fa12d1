/*
 * Defines the root responder's class description, whose null super ends every chain that isKindOf
 * walks.
 */
#include "ui/uiResponder.h"

namespace corva {

const ClassDescription& UIResponder::staticClassDescription() {
  static const ClassDescription d{"UIResponder", {"nextResponder", "isFirstResponder"}, nullptr};
  return d;
}

bool UIResponder::isKindOf(const std::string& name) const {
  // Walks from the object's dynamic class up to the root and matches by name.
  for (const ClassDescription* c = &classDescription(); c; c = c->super) {
    if (name == c->name) return true;
  }
  return false;
}

}  // namespace corva
