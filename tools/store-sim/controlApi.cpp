/*
 * Registers the /__sim/ control routes on both sites, so tests can read and clear the journal,
 * list, set and clear faults, and read, merge and clear the scenario. Every handler keeps `server`
 * by reference and answers in JSON through answerJson. The POST handlers share parseBody, which
 * writes the 400 answer itself, so a handler only has to return when it fails.
 */
#include "controlApi.h"

namespace storesim {
namespace {

bool parseBody(const httplib::Request& request, httplib::Response& response, nlohmann::json& out) {
  // Parsing without exceptions turns bad JSON, including an empty body, into a discarded value
  // instead of throwing.
  out = nlohmann::json::parse(request.body, nullptr, false);
  if (out.is_discarded()) {
    answerJson(response, 400, {{"error", "the body is not JSON"}});
    return false;
  }
  return true;
}

}  // namespace

void addControlRoutes(SimServer& server) {
  server.addRoute(kBothSites, "GET", "/__sim/requests",
                  [&server](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    answerJson(res, 200, server.journal().entries());
                  });
  server.addRoute(kBothSites, "DELETE", "/__sim/requests",
                  [&server](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    server.journal().clear();
                    answerJson(res, 200, {{"ok", true}});
                  });

  server.addRoute(kBothSites, "GET", "/__sim/faults",
                  [&server](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    answerJson(res, 200, server.faults().list());
                  });
  // One fault object, or an array of them; all are checked before any is set.
  server.addRoute(
      kBothSites, "POST", "/__sim/faults",
      [&server](const httplib::Request& req, const std::smatch&, httplib::Response& res) {
        nlohmann::json body;
        if (!parseBody(req, res, body)) return;
        // A single object is wrapped in an array, so {"path":"/x"} is handled as [{"path":"/x"}].
        nlohmann::json items = body.is_array() ? body : nlohmann::json::array({body});
        std::vector<Fault> faults;
        for (const auto& item : items) {
          std::string error;
          std::optional<Fault> fault = parseFault(item, error);
          // The first invalid item ends the request with its error before any fault is set, so a
          // batch is applied all or nothing.
          if (!fault) return answerJson(res, 400, {{"error", error}});
          faults.push_back(std::move(*fault));
        }
        // Faults are set in array order, so a later item for the same path replaces an earlier
        // one.
        for (auto& fault : faults) server.faults().set(std::move(fault));
        answerJson(res, 200, {{"ok", true}});
      });
  server.addRoute(kBothSites, "DELETE", "/__sim/faults",
                  [&server](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    server.faults().clear();
                    answerJson(res, 200, {{"ok", true}});
                  });

  server.addRoute(kBothSites, "GET", "/__sim/scenario",
                  [&server](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    answerJson(res, 200, server.scenario().snapshot());
                  });
  server.addRoute(
      kBothSites, "POST", "/__sim/scenario",
      [&server](const httplib::Request& req, const std::smatch&, httplib::Response& res) {
        nlohmann::json body;
        if (!parseBody(req, res, body)) return;
        // Arrays and scalars are rejected, so only a JSON object ever reaches merge.
        if (!body.is_object()) return answerJson(res, 400, {{"error", "expected a JSON object"}});
        server.scenario().merge(body);
        // The answer is the merged scenario, so a test can see the result of its POST in the same
        // call.
        answerJson(res, 200, server.scenario().snapshot());
      });
  server.addRoute(kBothSites, "DELETE", "/__sim/scenario",
                  [&server](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    // Clearing the scenario makes the text routes fall back to their built-in
                    // defaults, such as "1" or "Y".
                    server.scenario().clear();
                    answerJson(res, 200, {{"ok", true}});
                  });
}

}  // namespace storesim
