#pragma once
// A test whose fault would be a wait for good (a reader blocked on a pipe)
// ends when the deadline passes instead of hanging the whole test run.
#include <unistd.h>

namespace wqtest {

class Deadline {
 public:
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

}  // namespace wqtest
