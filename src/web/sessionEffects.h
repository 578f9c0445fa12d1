// The login and logout effects of the container, run one after another in the order they
// arrived: a login that still waits for its remember-me answer holds back what came after it,
// so a later logout (or a later login) is never undone by the earlier login's late record.
#pragma once
#include <deque>
#include <functional>
#include <memory>

namespace corva {

class SessionEffects {
 public:
  // A place in the line, filled later with the effect.
  using Place = std::shared_ptr<std::function<void()>>;

  Place reserve() {
    auto place = std::make_shared<std::function<void()>>();
    m_line.push_back(place);
    return place;
  }
  // Runs `effect` once every earlier place has run.
  void fill(const Place& place, std::function<void()> effect) {
    *place = effect ? std::move(effect) : [] {};
    drain();
  }
  void post(std::function<void()> effect) { fill(reserve(), std::move(effect)); }
  // An effect still waits for its answer (or behind one that does).
  bool pending() const { return !m_line.empty(); }

 private:
  void drain() {
    if (m_draining) return;  // an effect that posts another: it runs after this one
    m_draining = true;
    while (!m_line.empty() && *m_line.front()) {
      Place front = m_line.front();
      m_line.pop_front();
      (*front)();
    }
    m_draining = false;
  }
  std::deque<Place> m_line;
  bool m_draining = false;
};

}  // namespace corva
