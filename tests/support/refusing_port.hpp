// A port on 127.0.0.1 that is bound but not listening: connections to it are
// refused, and no other server can take it while the object lives.
#pragma once

#include <cstdint>

namespace launcher::testing {

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    std::intptr_t socket_ = -1;
    int port_ = 0;
};

}  // namespace launcher::testing
