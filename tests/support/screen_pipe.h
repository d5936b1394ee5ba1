// A pipe that a renderer of the screen writes into, read back by the test
// without waiting for more, on Linux and on Windows alike; a write that
// finds it full fails at once rather than wait for the test to read.
#pragma once

#include <string>

namespace testing_support {

class ScreenPipe {
 public:
  ScreenPipe();
  ~ScreenPipe();
  ScreenPipe(const ScreenPipe&) = delete;
  ScreenPipe& operator=(const ScreenPipe&) = delete;

  // The write end, a descriptor as write_all takes it.
  int fd() const { return write_; }
  // What has come out since the last look.
  std::string taken();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace testing_support
