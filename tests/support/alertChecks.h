// Checks shared by tests of the app's native alerts.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "ui/uiAlertController.h"

namespace corva::test {

// An alert with no title, the message, and "취소" (cancel) before "확인" (default).
inline void expectCancelConfirmAlert(const UIAlertController& alert, const std::string& message) {
  EXPECT_EQ(alert.title(), "");
  EXPECT_EQ(alert.message(), message);
  ASSERT_EQ(alert.actions().size(), 2u);
  EXPECT_EQ(alert.actions()[0].title, "취소");
  EXPECT_EQ(alert.actions()[0].style, UIAlertActionStyle::Cancel);
  EXPECT_EQ(alert.actions()[1].title, "확인");
  EXPECT_EQ(alert.actions()[1].style, UIAlertActionStyle::Default);
}

}  // namespace corva::test
