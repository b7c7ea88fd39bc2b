// A loopback port held by a listening socket for the length of a scope: a port no server of
// the test can take, or (once released) a port that was free a moment ago.
#pragma once

#include <cstdint>

namespace tvl::testkit {

class HeldPort {
 public:
  // Binds a listening socket to a free port of 127.0.0.1; throws std::runtime_error when it
  // cannot.
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tvl::testkit
