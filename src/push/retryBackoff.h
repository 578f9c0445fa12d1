// Pauses between attempts at something that failed: growing, capped and jittered, so that the
// clients that lost a service at the same moment do not all come back in the same second.
#pragma once
#include <functional>

#include "platform/mainQueue.h"

namespace corva {

class RetryBackoff {
 public:
  struct Policy {
    Duration first;  // the pause after the first failure (before jitter)
    Duration cap;    // no pause grows past this
  };
  // `random` answers a number in [0, 1); without one, a seeded generator of its own.
  explicit RetryBackoff(Policy policy, std::function<double()> random = nullptr);

  // The pause before the next attempt: the n-th failure waits first * 2^(n-1), capped, drawn
  // from the upper half of that (so it never collapses to nothing).
  Duration next();
  // After a success: the next failure starts again at `first`.
  void reset() { m_failures = 0; }
  unsigned failures() const { return m_failures; }
  const Policy& policy() const { return m_policy; }

 private:
  Policy m_policy;
  std::function<double()> m_random;
  unsigned m_failures = 0;
};

}  // namespace corva
