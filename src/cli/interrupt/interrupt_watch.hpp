// Ctrl-C as a request, not an ending: while a watch is alive, SIGINT only
// sets a flag that a long command polls, so that it can stop its workers and
// leave its output whole. The previous handler comes back afterwards (under
// Python, the interpreter's own, which then never hears of the signal). An
// ignored SIGINT stays ignored.
#pragma once

#include <signal.h>

namespace ostrel::cli {

class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether SIGINT arrived since this watch began.
    bool requested() const;

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

}  // namespace ostrel::cli
