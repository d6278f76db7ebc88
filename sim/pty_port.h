// The meter's end of the line: the master side of a pseudo-terminal. The slave side stays
// open here as well, so the line exists (and reads on the master do not fail with EIO)
// while no client has it open.
#pragma once

#include <functional>
#include <string>

namespace gelt::sim {

class PtyPort {
  public:
    // Opens a pty in raw mode at `baud` (a master that sets no speed of its own keeps it; 0
    // leaves the pty's own);
    // throws std::system_error on failure. If `link` is not empty, a symlink of that name
    // points at the slave side (replaced if it exists).
    explicit PtyPort(std::string link = {}, int baud = 0);
    ~PtyPort();  // closes both sides and removes the link
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int master() const { return master_; }
    // The speed the master set last, read from the pty's settings (both sides share them);
    // 0 when it cannot be read or is none of the standard speeds.
    int baud() const;
    const std::string& path() const { return path_; }

    // Hangs up: opens a fresh pty and points the link at it, calls `announce` (the new
    // path() is in place), then closes both sides of the old one. A client that sees its
    // line fail can open the link again at once.
    void reopen(const std::function<void()>& announce);

  private:
    void open_pty();
    void close_pty();
    void point_link() const;

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string link_;
    int baud_ = 0;
};

}  // namespace gelt::sim
