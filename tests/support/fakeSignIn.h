// A sign-in service that records its requests and lets the test answer them.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/signIn.h"

namespace corva::test {

class FakeSignIn : public SignInService {
 public:
  void perform(const SignInRequest& request, std::function<void(SignInOutcome)> done) override {
    requests.push_back(request);
    pending.push_back(std::move(done));
  }
  // Answers the oldest open request (as the platform does after its sheet closed).
  void answer(SignInOutcome outcome) {
    ASSERT_FALSE(pending.empty()) << "no sign-in is open";
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(std::move(outcome));
  }
  // As the platform does: the open sheet closes and its sign-in is answered as cancelled.
  void dismiss() override {
    ++dismissed;
    if (!pending.empty()) answer(SignInError{kSignInErrorCanceled, "dismissed"});
  }
  bool isPresenting() const override { return !pending.empty(); }
  std::vector<std::string> sheetButtons() const override { return {}; }
  bool tapSheetButton(const std::string&) override { return false; }
  std::string sheetURL() const override { return ""; }
  std::vector<std::string> sheetDialogs() const override { return dialogs; }
  std::string sheetMessage() const override { return message; }
  void evaluateInSheet(const std::string&, std::function<void(ScriptResult)> done) override {
    done({std::nullopt, "no sheet"});
  }

  std::vector<SignInRequest> requests;
  int dismissed = 0;
  std::vector<std::string> dialogs;  // what the open sheet's page raised, set by the test
  std::string message;
  std::vector<std::function<void(SignInOutcome)>> pending;
};

}  // namespace corva::test
