/*
 * Computes each pause from the failure count alone: the first pause doubles once per earlier
 * failure up to the cap, then the result is drawn from the upper half of that pause.
 */
#include "push/retryBackoff.h"

#include <algorithm>
#include <memory>
#include <random>

namespace corva {

RetryBackoff::RetryBackoff(Policy policy, std::function<double()> random)
    : m_policy(policy), m_random(std::move(random)) {
  if (m_policy.first <= Duration(0)) m_policy.first = Duration(1);
  if (m_policy.cap < m_policy.first) m_policy.cap = m_policy.first;
  if (!m_random) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    m_random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
  }
}

Duration RetryBackoff::next() {
  Duration delay = m_policy.first;
  // Doubling stops at the cap; the count keeps growing for failures().
  for (unsigned i = 0; i < m_failures && delay < m_policy.cap; ++i) delay *= 2;
  delay = std::min(delay, m_policy.cap);
  ++m_failures;
  double r = std::clamp(m_random(), 0.0, 1.0);
  auto half = delay.count() / 2;
  // With first 1000 and cap 8000 units, the third failure doubles twice to 4000 and half is 2000,
  // so r 0.5 gives 2000 + 1000 = 3000 and r 1 gives 4000.
  auto jittered = delay.count() - half + static_cast<Duration::rep>(r * static_cast<double>(half));
  return Duration(std::min<Duration::rep>(jittered, delay.count()));
}

}  // namespace corva
