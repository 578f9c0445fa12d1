// The server connector: single form or JSON POSTs to the store, one at a time, whose answers
// are kept in <Documents>/global_info.plist.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/value.h"
#include "ui/uiViewController.h"

namespace corva {

class globalInfo;

class serverConnect : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(serverConnect)
  // Reads the endpoint table and the HTTP client of the installed services.
  serverConnect();
  ~serverConnect() override;

  std::shared_ptr<globalInfo> infos;
  std::string receivedData;  // the running request's answer bytes
  std::optional<std::string> deviceTokens;
  std::optional<std::string> userid;
  std::optional<std::string> mode;  // "uu", "getuserid" or absent; never cleared

  // Requests: main thread. Each is refused (logged) while another of this connector runs.
  void setDeviceInfosWithRegId(const std::string& regId, const std::string& memberIID,
                               const std::string& isPushReceive, const std::string& appVersion,
                               const std::string& updateID, const std::string& updaterName);
  void setUidConnect(const std::optional<std::string>& token, const std::string& appversion,
                     const std::string& pushRecvYn);
  void setUseridConnect(const std::optional<std::string>& token,
                        const std::optional<std::string>& userids, const std::string& appversion,
                        const std::string& pushRecvYn);
  void getUserIdConnect();
  void getLoginCheckWithUserID(const std::string& userId, const std::string& dgType,
                               const std::string& device);
  void getAuth(const std::string& dgUuid, const std::string& enc);

  // The connection's events, on the main thread in this order: response, data pieces, then
  // finish or failure.
  void didReceiveResponse(const HttpResponse& response);
  void didReceiveData(const std::string& piece);
  void didFailWithError(const std::string& error);
  void connectionDidFinishLoading();

  // Whether a request of this connector is on its way.
  bool isLoading() const { return m_loading; }

  // <Documents>/global_info.plist of the installed services.
  static std::string globalInfoPath();
  // Its dictionary: empty when the file is missing; a file that does not parse as a dictionary
  // is moved aside (kept) and an empty dictionary answered.
  static Dict loadGlobalInfo();
  // Writes the dictionary atomically (0600); false when it could not be written.
  static bool saveGlobalInfo(const Dict& contents);

  // Bodies as sent: fields joined by "&", values percent-encoded; and the device-information
  // JSON with its members in order.
  static std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);
  static std::string deviceInfoBody(const std::string& regId, const std::string& isPushReceive,
                                    const std::string& appVersion, const std::string& updateID,
                                    const std::string& updaterName);

 private:
  // Starts `request` unless one runs; sets `newMode` first when given. Answers whether the
  // connection was made.
  bool start(HttpRequest request, const char* fn, const std::optional<std::string>& newMode);
  bool formRequest(const std::string& key, const std::string& body, const char* fn,
                   const std::optional<std::string>& newMode);

  bool m_loading = false;
  // Lets answers that arrive after the connector is gone see that it is.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Text forms of the answer handling, exposed for tests.
// Whether `bytes` are valid UTF-8.
bool isValidUtf8(const std::string& bytes);
// `text` with Unicode white space and line breaks removed at both ends (UTF-8 in and out).
std::string trimWhitespaceAndNewlines(const std::string& text);
// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replacingInvalidUtf8(const std::string& bytes);

}  // namespace corva
