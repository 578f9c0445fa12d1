// The automation channel's requests: each gets exactly one answer, a refused one says why,
// and the shell's hooks hear what they are asked.
#include <string>
#include <vector>

#include "app/appDelegate.h"
#include "app/automation.h"
#include "support/fakes.h"

namespace corva {
namespace {

using json = nlohmann::json;

class AutomationTest : public test::AppTest {
 protected:
  // The delegate is built from the fixture's services but never launched, so it has no window and
  // no web view.
  AutomationTest() : app(services) {}

  // Every answer the request got, in order.
  std::vector<json> ask(Automation& automation, const json& request) {
    std::vector<json> answers;
    // Only answers given before handle returns are collected; a delayed answer, as with
    // screenshots, needs handle called directly.
    automation.handle(request, [&answers](json answer) { answers.push_back(std::move(answer)); });
    return answers;
  }

  AppDelegate app;
};

TEST_F(AutomationTest, RefusedRequestsSayWhy) {
  Automation::Hooks hooks;
  hooks.lifecycle = [](const std::string&) {
    // This hook fails the test if it runs, so each refusal must happen before any hook is reached.
    ADD_FAILURE() << "a refused request reached the hook";
  };
  // There is no screenshot hook, so a screenshot request with a path is refused; eval and scroll
  // are refused because the unlaunched delegate has no web view.
  Automation automation(app, services, std::move(hooks));
  struct Case {
    json request;
    std::string error;
  } cases[] = {
      {json::array(), "a request is a JSON object with a text member \"cmd\""},
      {{{"title", "OK"}}, "a request is a JSON object with a text member \"cmd\""},
      {{{"cmd", 3}}, "a request is a JSON object with a text member \"cmd\""},
      {{{"cmd", "fly"}}, "unknown command \"fly\""},
      {{{"cmd", "State"}}, "unknown command \"State\""},
      {{{"cmd", "tap"}}, "tap needs \"title\""},
      {{{"cmd", "tap"}, {"title", 1}}, "tap needs \"title\""},
      {{{"cmd", "tap"}, {"title", "Nothing here"}}, "no button titled \"Nothing here\""},
      {{{"cmd", "open"}}, "open needs \"url\""},
      {{{"cmd", "lifecycle"}},
       "lifecycle needs \"event\": resign|background|foreground|active|terminate"},
      {{{"cmd", "lifecycle"}, {"event", "sleep"}},
       "lifecycle needs \"event\": resign|background|foreground|active|terminate"},
      {{{"cmd", "screenshot"}}, "screenshot needs \"path\""},
      {{{"cmd", "screenshot"}, {"path", "/tmp/x.png"}}, "screenshots are not available"},
      {{{"cmd", "eval"}}, "eval needs \"js\""},
      {{{"cmd", "eval"}, {"js", "1"}}, "the container has no web view yet"},
      {{{"cmd", "scroll"}}, "scroll needs \"y\""},
      {{{"cmd", "scroll"}, {"y", "10"}}, "scroll needs \"y\""},
      {{{"cmd", "scroll"}, {"y", -1}}, "scroll takes a \"y\" from 0 to 1e7"},
      {{{"cmd", "scroll"}, {"y", 2e7}}, "scroll takes a \"y\" from 0 to 1e7"},
      {{{"cmd", "scroll"}, {"y", 10}}, "the container has no web view yet"},
      {{{"cmd", "tabMore"}}, "the container has no tab bar (start with --tab-bar)"},
      {{{"cmd", "push"}}, "push needs \"payload\""},
      {{{"cmd", "push"}, {"payload", json::object()}, {"state", "asleep"}},
       "push \"state\" is active|inactive|background"},
      {{{"cmd", "log"}}, "log needs \"text\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto answers = ask(automation, c.request);
    ASSERT_EQ(answers.size(), 1u);
    // Every refusal is a single answer with ok false and a reason; command names are
    // case-sensitive, so "State" is unknown while "state" works.
    EXPECT_EQ(answers[0], (json{{"ok", false}, {"error", c.error}}));
  }
}

TEST_F(AutomationTest, HooksHearWhatTheyAreAskedAndTheAnswerFollows) {
  std::vector<std::string> heard;
  std::function<void(std::string)> finishShot;
  Automation::Hooks hooks;
  hooks.lifecycle = [&](const std::string& event) { heard.push_back("lifecycle " + event); };
  hooks.quit = [&] { heard.push_back("quit"); };
  hooks.screenshot = [&](const std::string& path, std::function<void(std::string)> done) {
    heard.push_back("screenshot " + path);
    finishShot = std::move(done);
  };
  Automation automation(app, services, std::move(hooks));

  // A lifecycle event is passed to the hook unchanged, and the request is answered with ok true.
  const auto backgroundAnswers = ask(automation, {{"cmd", "lifecycle"}, {"event", "background"}});
  EXPECT_EQ(backgroundAnswers, (std::vector<json>{json{{"ok", true}}}));
  EXPECT_EQ(heard, std::vector<std::string>{"lifecycle background"});

  // The answer to a screenshot waits for the picture.
  std::vector<json> answers;
  // handle is called directly because the answer comes only when the hook's done callback runs.
  automation.handle({{"cmd", "screenshot"}, {"path", "/tmp/a.png"}},
                    [&answers](json answer) { answers.push_back(std::move(answer)); });
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(finishShot);
  // An empty text from done means success, and the answer echoes the path; any other text becomes
  // the error.
  finishShot("");
  EXPECT_EQ(answers, (std::vector<json>{json{{"ok", true}, {"path", "/tmp/a.png"}}}));
  automation.handle({{"cmd", "screenshot"}, {"path", "/tmp/b.png"}},
                    [&answers](json answer) { answers.push_back(std::move(answer)); });
  finishShot("could not write /tmp/b.png");
  EXPECT_EQ(answers.back(), (json{{"ok", false}, {"error", "could not write /tmp/b.png"}}));

  // Quitting answers first: the process may be gone once the hook returns.
  heard.clear();
  automation.handle({{"cmd", "quit"}},
                    [&heard](json answer) { heard.push_back("answer " + answer.dump()); });
  // The answer is sent before the quit hook runs.
  EXPECT_EQ(heard, (std::vector<std::string>{"answer {\"ok\":true}", "quit"}));
}

TEST_F(AutomationTest, StateIsAnsweredWithItsOkMark) {
  // Empty hooks are enough for a state request, which reads the delegate directly.
  Automation automation(app, services, {});
  auto answers = ask(automation, {{"cmd", "state"}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["ok"], true);
  // The root is null because the delegate was never launched.
  EXPECT_TRUE(answers[0]["root"].is_null());  // no window before the launch
  EXPECT_TRUE(answers[0]["alerts"].is_array());
}

}  // namespace
}  // namespace corva
