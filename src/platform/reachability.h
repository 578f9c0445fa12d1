// Network reachability port.
#pragma once

namespace corva {

// 0 not reachable, 1 reachable without a metered link (Wi-Fi), 2 metered (mobile network).
// Called on any thread; answers the current status without blocking.
class Reachability {
 public:
  virtual ~Reachability() = default;
  virtual int currentStatus() const = 0;
};

}  // namespace corva
