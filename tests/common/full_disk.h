// A disk that fills up, for the tests of what is written to files: while a FullDisk lives,
// no file of the process grows beyond `limit` bytes, and a write past it fails (EFBIG)
// instead of ending the process.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace test_support {

class FullDisk {
  public:
    explicit FullDisk(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead (EFBIG)
        rlimit small = saved_;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

  private:
    rlimit saved_{};
    void (*previous_)(int);
};

}  // namespace test_support
