// A person's pointer under Xvfb: XTEST events through xdotool, aimed at points of the page in
// the app's main frame. The page's own mousemove tells where the page is on the screen, so
// window decorations and the app's views above the page need no arithmetic here.
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace corva::test {

class RealPointer {
 public:
  using Eval = std::function<std::optional<nlohmann::json>(const std::string&)>;
  explicit RealPointer(Eval eval) : m_eval(std::move(eval)) {}

  // Moves the pointer over the page until the page reports it; false when it never does.
  bool calibrate() {
    m_eval(
        "window.__pointer = null; document.addEventListener('mousemove', function (e) {"
        " window.__pointer = [e.clientX, e.clientY]; }, true); 1");
    // A point well inside any window the app can have.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int x = 120 + attempt * 3, y = 300 + attempt * 3;
      if (!xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      auto p = m_eval("window.__pointer");
      if (p && p->is_array() && p->size() == 2) {
        m_dx = x - (*p)[0].get<double>();
        m_dy = y - (*p)[1].get<double>();
        return true;
      }
    }
    return false;
  }
  // A real click at the page's point (x, y) in CSS pixels of the main frame.
  bool clickAt(double x, double y) {
    const int sx = static_cast<int>(x + m_dx), sy = static_cast<int>(y + m_dy);
    return xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1");
  }
  // A real click at the middle of the element the selector names in the main frame (an
  // iframe's middle clicks what the frame shows there).
  bool clickElement(const std::string& selector) {
    auto r = m_eval("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                    "); if(!e) return null; e.scrollIntoView({block:'center'});"
                    " var r=e.getBoundingClientRect(); return [r.left+r.width/2, r.top+r.height/2];"
                    "})()");
    if (!r || !r->is_array()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return clickAt((*r)[0].get<double>(), (*r)[1].get<double>());
  }

 private:
  static bool xdotool(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
  }
  Eval m_eval;
  double m_dx = 0, m_dy = 0;
};

}  // namespace corva::test
