// The meter's end of the line: the master side of a pseudo-terminal. The slave side stays
// open here as well, so the line exists (and reads on the master do not fail with EIO)
// while no client has it open.
#pragma once

#include <string>

namespace gelt::sim {

class PtyPort {
  public:
    // Opens a pty in raw mode; throws std::system_error on failure. If `link` is not empty,
    // a symlink of that name points at the slave side (replaced if it exists).
    explicit PtyPort(std::string link = {});
    ~PtyPort();  // closes both sides and removes the link
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int master() const { return master_; }
    const std::string& path() const { return path_; }

    // Hangs up: closes both sides and opens a fresh pty; the link follows.
    void reopen();

  private:
    void open_pty();
    void close_pty();
    void point_link() const;

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string link_;
};

}  // namespace gelt::sim
