/*
 * Gives each application state a lowercase name for logs; a value outside the enum gets "none".
 */
#include "platform/notifications.h"

namespace corva {

const char* applicationStateName(ApplicationState state) {
  switch (state) {
    case ApplicationState::Active:
      return "active";
    case ApplicationState::Inactive:
      return "inactive";
    case ApplicationState::Background:
      return "background";
  }
  return "none";
}

}  // namespace corva
