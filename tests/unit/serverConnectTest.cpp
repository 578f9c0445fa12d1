// The server connector on a scripted HTTP client and a real documents folder.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/appDelegate.h"
#include "platform/url.h"
#include "services/globalObject.h"
#include "services/serverConnect.h"
#include "support/appProcess.h"
#include "support/containerFixture.h"
#include "support/fakeHttp.h"
#include "support/fakes.h"
#include "web/mainView.h"

namespace corva {
namespace {

using test::FakeHttp;
using test::reply;

// The fake HTTP client is answered by path, and setUidConnect, setUseridConnect and
// getUserIdConnect all post here.
const std::string kRegister = "/estore/kr/ko/mobile/push/register";

// Points the services at the scripted HTTP client and at a fresh temporary data folder, so each
// test starts with no global_info.plist.
class ServerConnectTest : public test::AppTest {
 protected:
  ServerConnectTest() {
    services.http = &http;
    services.paths.dataDir = dir.path();
  }
  std::string plistPath() const { return services.paths.documents() + "/global_info.plist"; }
  // A missing file, or one that does not parse to a dictionary, yields an empty Dict, which the
  // tables below use to mean "no file".
  Dict stored() const {
    std::ifstream in(plistPath(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = parsePlist(text);
    return parsed && parsed->dict() ? *parsed->dict() : Dict{};
  }
  bool fileExists() const { return std::filesystem::exists(plistPath()); }
  void writeFile(const std::string& text) {
    std::filesystem::create_directories(services.paths.documents());
    std::ofstream(plistPath(), std::ios::binary) << text;
  }
  HttpRequest lastRequest() const {
    auto all = http.requests();
    return all.empty() ? HttpRequest{} : all.back().request;
  }
  // Returns "(none)" for an absent header so a test can tell missing from empty; with duplicate
  // keys the first one wins.
  static std::string header(const HttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
      if (key == name) return value;
    }
    return "(none)";
  }

  test::TempDir dir;
  FakeHttp http{queue};
  serverConnect connector;
};

// Values are percent-encoded as UTF-8, with letters, digits and -._~ left as they are; a space
// becomes %20 rather than +, and a "+" becomes %2B.
TEST_F(ServerConnectTest, FormBodiesEncodeEveryValue) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
  } cases[] = {
      {{{"uuid", "abc123"}, {"osCode", "102"}}, "uuid=abc123&osCode=102"},
      // "&" and "=" in a value cannot split or add fields.
      {{{"uuid", "a&memId=0"}, {"osCode", "102"}}, "uuid=a%26memId%3D0&osCode=102"},
      {{{"userId", "\"q\" \\ +"}}, "userId=%22q%22%20%5C%20%2B"},
      {{{"userId", "홍길동"}}, "userId=%ED%99%8D%EA%B8%B8%EB%8F%99"},
      // Bytes that are no UTF-8 become U+FFFD rather than failing.
      {{{"enc", std::string("a\xFF") + "b"}}, "enc=a%EF%BF%BDb"},
      {{{"a", ""}, {"b", "-._~"}}, "a=&b=-._~"},
  };
  for (const auto& c : cases) EXPECT_EQ(serverConnect::formBody(c.fields), c.body);
}

// The body is compared as text, so key order matters; osId is always "I", quotes and backslashes
// are escaped, and Korean text stays unescaped.
TEST_F(ServerConnectTest, DeviceInfoJsonKeepsOrderAndShape) {
  struct Case {
    std::string regId, push, version, updater, name, body;
  } cases[] = {
      {"A", "Y", "7", "C", "D",
       R"({"regId":"A","osId":"I","isPushReceive":"Y","appVersion":"7","updaterID":"C","updaterName":"D"})"},
      {"a\"b", "Y", "7", "c\\", "홍길동",
       R"({"regId":"a\"b","osId":"I","isPushReceive":"Y","appVersion":"7","updaterID":"c\\","updaterName":"홍길동"})"},
  };
  for (const auto& c : cases) {
    std::string body = serverConnect::deviceInfoBody(c.regId, c.push, c.version, c.updater, c.name);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(nlohmann::json::parse(body).size(), 6u);  // quotes did not add members
  }
}

// A fresh connector per case keeps an earlier request's loading state from refusing the next one.
// JSON requests carry no Content-Length, while form requests carry the body's byte count.
// Registration calls set mode to "uu", getUserIdConnect sets "getuserid", and the others leave it
// unset. The second argument of setDeviceInfosWithRegId ("B") does not appear in the body.
TEST_F(ServerConnectTest, EachRequestHasItsUrlHeadersBodyAndMode) {
  const std::string site = "https://m.corvadin.co.kr";
  struct Case {
    std::function<void(serverConnect&)> send;
    std::string url;
    std::string contentType;
    std::optional<std::string> mode;
    std::string bodyStart;
  } cases[] = {
      {[](serverConnect& c) { c.setDeviceInfosWithRegId("A", "B", "Y", "7", "C", "D"); },
       site + "/estore/kr/ko/device/info/upsert", "application/json", std::nullopt,
       R"({"regId":"A","osId":"I","isPushReceive":"Y","appVersion":"7","updaterID":"C","updaterName":"D"})"},
      {[](serverConnect& c) { c.setUidConnect("tok", "1", "Y"); }, site + kRegister,
       "application/x-www-form-urlencoded", "uu", "uuid=tok&osCode=102&appVersion=1&pushRecvYn=Y"},
      {[](serverConnect& c) { c.setUseridConnect("tok", "m7", "1", "N"); }, site + kRegister,
       "application/x-www-form-urlencoded", "uu",
       "uuid=tok&memId=m7&osCode=102&appVersion=1&pushRecvYn=N"},
      {[](serverConnect& c) { c.getUserIdConnect(); }, site + kRegister,
       "application/x-www-form-urlencoded", "getuserid", "uuid="},
      {[](serverConnect& c) { c.getLoginCheckWithUserID("u1", "OSD", "I"); },
       site + "/estore/kr/ko/dg/cache/login/check", "application/x-www-form-urlencoded",
       std::nullopt, "userId=u1&dgType=OSD&device=I"},
      {[](serverConnect& c) { c.getAuth("dev-1", "x+y/z="); }, site + "/estore/kr/ko/dg/cache/auth",
       "application/x-www-form-urlencoded", std::nullopt,
       "dgUuid=dev-1&enc=x%2By%2Fz%3D&dgType=OSD&loginType=Auto"},
  };
  for (const auto& c : cases) {
    serverConnect fresh;
    c.send(fresh);
    HttpRequest request = lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(header(request, "Content-Type"), c.contentType);
    if (c.contentType == "application/json") {
      EXPECT_EQ(header(request, "Content-Length"), "(none)");
    } else {
      EXPECT_EQ(header(request, "Content-Length"), std::to_string(request.body.size()));
    }
    // rfind with position 0 returns 0 only when the body starts with bodyStart; only the start is
    // checked because getUserIdConnect's uuid changes on each call.
    EXPECT_EQ(request.body.rfind(c.bodyStart, 0), 0u) << request.body;
    EXPECT_EQ(fresh.mode, c.mode);
    EXPECT_TRUE(fresh.isLoading());
  }
  // The user-id request sends a fresh upper-case identifier and the short version.
  serverConnect userIds;
  userIds.getUserIdConnect();
  std::string sent = lastRequest().body;
  // Requires an upper-case version-4 UUID: the third group starts with 4 and the fourth with 8, 9,
  // A or B. Here appVersion is 1.0.0, not the "1" the other calls are given.
  EXPECT_TRUE(std::regex_match(sent, std::regex("uuid=[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB]"
                                                "[0-9A-F]{3}-[0-9A-F]{12}&osCode=102&"
                                                "appVersion=1\\.0\\.0&pushRecvYn=Y")))
      << sent;
}

// A missing token, the strings "null" and "(null)", and a member id that is missing, empty or "0"
// each stop the request before anything is sent; mode stays unset and the connector stays idle.
TEST_F(ServerConnectTest, RequestsThatSendNothing) {
  connector.setUidConnect(std::nullopt, "1", "Y");
  EXPECT_EQ(connector.mode, std::nullopt);
  for (const char* token : {"null", "(null)"}) connector.setUseridConnect(token, "m7", "1", "Y");
  for (std::optional<std::string> member :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("0")}) {
    connector.setUseridConnect("tok", member, "1", "Y");
  }
  connector.setUseridConnect(std::nullopt, "m7", "1", "Y");
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(connector.mode, std::nullopt);
  EXPECT_FALSE(connector.isLoading());
}

TEST_F(ServerConnectTest, RecordsTheSentValues) {
  connector.setUseridConnect("tok-2", "m7", "1", "Y");
  EXPECT_EQ(connector.deviceTokens, "tok-2");
  EXPECT_EQ(connector.userid, "m7");
}

// While one request runs, later calls are logged and dropped rather than queued, and they leave
// deviceTokens as it was; once the answer is handled, the connector takes a new request.
TEST_F(ServerConnectTest, ASecondRequestWhileOneRunsIsRefused) {
  test::LogCapture log;
  connector.setUidConnect("tok-1", "1", "Y");
  connector.getLoginCheckWithUserID("u", "OSD", "I");
  connector.setUidConnect("tok-2", "1", "Y");
  EXPECT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(connector.deviceTokens, "tok-1");
  EXPECT_EQ(log.count("still running; not sent"), 2u);

  ASSERT_TRUE(http.respond(kRegister, reply(200, "1")));
  queue.runUntilIdle();
  EXPECT_FALSE(connector.isLoading());
  EXPECT_EQ(stored()["uid"], Value("tok-1"));
  connector.getLoginCheckWithUserID("u", "OSD", "I");  // free again
  EXPECT_EQ(http.requests().size(), 2u);
}

// The answer handling: what global_info.plist holds after one answer.
TEST_F(ServerConnectTest, AnswerHandlingTable) {
  // Answers are trimmed of white space, including non-breaking and ideographic spaces. With mode
  // "uu", a trimmed "1" stores uid and uid_in "no"; any other non-empty answer is stored as
  // userid, whatever the status code. Empty, space-only and invalid UTF-8 answers, and dropped
  // connections, write no file.
  struct Case {
    const char* name;
    std::function<void(serverConnect&)> send;
    HttpResponse answer;
    Dict file;  // expected contents; empty = no file
    std::optional<std::string> userid;
  } cases[] = {
      {"one to a registration", [](serverConnect& c) { c.setUidConnect("tok", "1", "Y"); },
       reply(200, "1"), Dict{{"uid", "tok"}, {"uid_in", "no"}}, std::nullopt},
      {"one with white space", [](serverConnect& c) { c.setUidConnect("tok", "1", "Y"); },
       reply(200, " 1\r\n"), Dict{{"uid", "tok"}, {"uid_in", "no"}}, std::nullopt},
      {"one with unicode spaces", [](serverConnect& c) { c.setUidConnect("tok", "1", "Y"); },
       reply(200,
             "\xC2\xA0"
             "1\xE3\x80\x80\n"),
       Dict{{"uid", "tok"}, {"uid_in", "no"}}, std::nullopt},
      {"other answer to a registration", [](serverConnect& c) { c.setUidConnect("tok", "1", "Y"); },
       reply(200, "0\n"), Dict{{"userid", "0"}}, "0"},
      {"one without a mode", [](serverConnect& c) { c.getLoginCheckWithUserID("u", "O", "I"); },
       reply(200, "1"), Dict{{"userid", "1"}}, "1"},
      {"device information",
       [](serverConnect& c) { c.setDeviceInfosWithRegId("A", "B", "Y", "7", "C", "D"); },
       reply(200, "{\"result\":\"ok\"}"), Dict{{"userid", "{\"result\":\"ok\"}"}},
       "{\"result\":\"ok\"}"},
      {"error page", [](serverConnect& c) { c.getAuth("d", "e"); },
       reply(500, "<html>오류</html>\n"), Dict{{"userid", "<html>오류</html>"}},
       "<html>오류</html>"},
      {"empty", [](serverConnect& c) { c.setUidConnect("tok", "1", "Y"); }, reply(200, ""), Dict{},
       std::nullopt},
      {"only spaces", [](serverConnect& c) { c.getAuth("d", "e"); }, reply(200, " \n\t"), Dict{},
       std::nullopt},
      {"invalid UTF-8", [](serverConnect& c) { c.getAuth("d", "e"); }, reply(200, "1\xC3\x28"),
       Dict{}, std::nullopt},
      {"dropped", [](serverConnect& c) { c.setUidConnect("tok", "1", "Y"); },
       test::failure("Connection terminated unexpectedly"), Dict{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first makes each case's expected Dict the result of that one answer alone.
    std::filesystem::remove(plistPath());
    serverConnect fresh;
    c.send(fresh);
    ASSERT_EQ(http.waiting(), 1u);
    // Responds on the path of the request just sent, because the cases post to different
    // endpoints.
    ASSERT_TRUE(http.respond(Url::parse(lastRequest().url)->path, c.answer));
    queue.runUntilIdle();
    EXPECT_EQ(fileExists(), !c.file.empty());
    EXPECT_EQ(stored(), c.file);
    if (c.userid) {
      EXPECT_EQ(fresh.userid, c.userid);
    }
    EXPECT_FALSE(fresh.isLoading());
  }
}

// After the registration, getAuth's "member-9" is added to the existing keys instead of replacing
// the file.
TEST_F(ServerConnectTest, ModeStaysForLaterAnswersAndTheFileMerges) {
  connector.setUidConnect("tok", "1", "Y");
  ASSERT_TRUE(http.respond(kRegister, reply(200, "1")));
  queue.runUntilIdle();
  // The mode is never cleared: a later "1" to another request counts as a registration too.
  connector.getAuth("d", "e");
  ASSERT_TRUE(http.respond("/estore/kr/ko/dg/cache/auth", reply(200, "member-9")));
  queue.runUntilIdle();
  EXPECT_EQ(stored(), (Dict{{"uid", "tok"}, {"uid_in", "no"}, {"userid", "member-9"}}));
  struct stat info {};
  ASSERT_EQ(stat(plistPath().c_str(), &info), 0);
  // 0600 means read and write for the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Sets mode by hand and drives the connection events directly without sending, so no token has
// been recorded and the "1" has nothing to store.
TEST_F(ServerConnectTest, OneWithoutARecordedTokenWritesNothing) {
  connector.mode = "uu";
  connector.didReceiveResponse(reply(200, ""));
  connector.didReceiveData("1");
  connector.connectionDidFinishLoading();
  EXPECT_FALSE(fileExists());
}

// Data that arrives before a response is discarded, the finished answer is trimmed before it
// becomes userid, and a later failure only logs.
TEST_F(ServerConnectTest, EventsCollectIntoOneBuffer) {
  connector.didReceiveData("stale");
  connector.didReceiveResponse(reply(200, ""));  // a response empties the buffer
  connector.didReceiveData(" mem");
  connector.didReceiveData("ber \n");
  EXPECT_EQ(connector.receivedData, " member \n");
  connector.connectionDidFinishLoading();
  EXPECT_EQ(connector.userid, "member");
  test::LogCapture log;
  connector.didFailWithError("refused");
  EXPECT_TRUE(log.contains("Error: refused"));
  EXPECT_EQ(connector.receivedData, " member \n");  // a failure changes nothing
}

// A file that does not parse is moved aside under a "global_info.plist.corrupt-" prefix with its
// text kept, and a new file holds just the answer.
TEST_F(ServerConnectTest, AFileThatDoesNotParseIsKeptAside) {
  writeFile("not a property list");
  connector.getAuth("d", "e");
  ASSERT_TRUE(http.respond("/estore/kr/ko/dg/cache/auth", reply(200, "u-1")));
  queue.runUntilIdle();
  EXPECT_EQ(stored(), (Dict{{"userid", "u-1"}}));
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(services.paths.documents())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("global_info.plist.corrupt-", 0) == 0) {
      ++aside;
      std::ifstream in(entry.path());
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not a property list");
    }
  }
  EXPECT_EQ(aside, 1);
}

// The connector is destroyed while its request waits; the later answer must neither reach it nor
// write the file.
TEST_F(ServerConnectTest, AnAnswerAfterTheConnectorIsGoneIsDropped) {
  {
    serverConnect shortLived;
    shortLived.setUidConnect("tok", "1", "Y");
  }
  ASSERT_TRUE(http.respond(kRegister, reply(200, "1")));
  queue.runUntilIdle();
  EXPECT_FALSE(fileExists());
}

// The delegate's decision at token receipt.
class ConnectUidTest : public test::ContainerFixture {
 protected:
  ConnectUidTest() { services.http = &http; }
  Dict stored() const {
    std::ifstream in(services.paths.documents() + "/global_info.plist", std::ios::binary);
    auto parsed = parsePlist(std::string((std::istreambuf_iterator<char>(in)), {}));
    return parsed && parsed->dict() ? *parsed->dict() : Dict{};
  }
  std::string lastBody() const {
    auto all = http.requests();
    return all.empty() ? "" : all.back().request.body;
  }
  FakeHttp http{queue};
};

// connectUidIfNeeded sends when the token differs from the stored uid. An answer other than "1"
// stores nothing, so the same token is sent again with the new push flag. Once "1" stores the uid,
// the same token sends nothing, and an empty token never sends.
TEST_F(ConnectUidTest, SendsOnceUntilTheStoreConfirms) {
  app->connectUidIfNeeded("abcd", "Y");
  ASSERT_TRUE(app->connects);
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(lastBody(), "uuid=abcd&osCode=102&appVersion=1&pushRecvYn=Y");

  // Not confirmed: the next start sends again.
  ASSERT_TRUE(http.respond(kRegister, reply(200, "0")));
  queue.runUntilIdle();
  app->connectUidIfNeeded("abcd", "N");
  ASSERT_EQ(http.requests().size(), 2u);
  EXPECT_EQ(lastBody(), "uuid=abcd&osCode=102&appVersion=1&pushRecvYn=N");

  ASSERT_TRUE(http.respond(kRegister, reply(200, "1")));
  queue.runUntilIdle();
  EXPECT_EQ(stored()["uid"], Value("abcd"));
  app->connectUidIfNeeded("abcd", "Y");
  EXPECT_EQ(http.requests().size(), 2u);

  // A new token is sent again; no token, nothing.
  app->connectUidIfNeeded("ef01", "Y");
  EXPECT_EQ(http.requests().size(), 3u);
  app->connectUidIfNeeded("", "Y");
  EXPECT_EQ(http.requests().size(), 3u);
}

// With no token the push flag is still kept: a container opened later receives it, and an open
// container is updated. The container uses a connector of its own, separate from the app's.
TEST_F(ConnectUidTest, TheFlagReachesTheContainerNowOrLater) {
  app->connectUidIfNeeded("", "N");
  openContainer();
  EXPECT_EQ(container->pushRecvYn, "N");
  EXPECT_TRUE(container->connects);  // the container's own connector
  EXPECT_NE(container->connects, app->connects);
  app->connectUidIfNeeded("", "Y");
  EXPECT_EQ(container->pushRecvYn, "Y");
}

// appPromotionRun builds the device-info upsert from shared data and the stored push id, escapes
// the quote in the name, and copies the push id into the container's deviceToken.
TEST_F(ConnectUidTest, PromotionRunSendsTheDeviceInformation) {
  openContainer();
  auto& shared = GlobalObject::sharedInstance()->getShareData();
  shared["EC_USER_NAME"] = "홍\"길동";
  shared["EC_MEMBER_ID"] = "M-9";
  services.userDefaults->setObject("beef", "UD_PUSH_ID");
  container->appPromotionRun();
  auto all = http.requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].request.url, "https://m.corvadin.co.kr/estore/kr/ko/device/info/upsert");
  EXPECT_EQ(all[0].request.body,
            R"({"regId":"beef","osId":"I","isPushReceive":"Y","appVersion":"1","updaterID":"M-9",)"
            R"("updaterName":"홍\"길동"})");
  EXPECT_EQ(container->deviceToken, "beef");
}

}  // namespace
}  // namespace corva
