// The mobile site's shared parts: escaping, the page frame with its style sheet and the page
// functions that the app calls, and the panel that shows what the app handed the page.
#pragma once
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

namespace storesim {

// The app's home address on the site (the endpoint table's `home` path and query).
inline constexpr const char* kHomePath = "/estore/kr/ko?uiel=Mobile&isAppConnect=Y";

// Text for HTML element content and double-quoted attribute values.
std::string htmlEscape(const std::string& text);

// JSON text that is safe inside a <script> element: no "<", ">", "&" or line separators.
std::string jsonForScript(const nlohmann::json& value);

struct Page {
  std::string name;            // data-page of <body>: "home", "login", "cart", …
  std::string title;           // the document title and the page heading
  std::string body;            // markup inside <main>, escaped by the caller
  bool appPanelFirst = false;  // the app-connection panel above the body (the home page)
  bool withAppPanel = true;
  bool withHeaderBar = true;  // off for pages shown inside a frame
};

// The whole document: head with style and page functions, header bar, body, the panel with
// the app headers of `request` and the app cookies, and the log of the app's calls.
std::string renderPage(const Page& page, const httplib::Request& request);

// Answers a rendered page, never cached, so every load reaches the simulator.
void answerPage(httplib::Response& response, const Page& page, const httplib::Request& request);

}  // namespace storesim
