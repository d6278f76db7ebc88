#include "pty_port.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "line_speeds.h"

namespace gelt::sim {

namespace {
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyPort::PtyPort(std::string link, int baud) : link_(std::move(link)), baud_(baud) {
    open_pty();
    try {
        point_link();
    } catch (...) {
        close_pty();
        throw;
    }
}

PtyPort::~PtyPort() {
    if (!link_.empty()) {
        char target[4096];
        const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
        // Only remove the link while it is still ours.
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == path_)
            ::unlink(link_.c_str());
    }
    close_pty();
}

void PtyPort::open_pty() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
    termios tio{};
    char name[256];
    if (::tcgetattr(slave, &tio) != 0 || ::ttyname_r(slave, name, sizeof name) != 0) {
        const int saved = errno;
        ::close(master);
        ::close(slave);
        errno = saved;
        fail("pty setup");
    }
    // A serial line carries bytes, not text: no echo, no line editing, no translation.
    ::cfmakeraw(&tio);
    if (const gelt::line::LineSpeed* speed = gelt::line::find_speed(baud_))
        ::cfsetspeed(&tio, speed->code);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slave_ = slave;
    path_ = name;
}

int PtyPort::baud() const {
    // On Linux the master side reads the terminal settings of the slave side, which is where
    // the client's tcsetattr put them.
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0) return 0;
    const speed_t code = ::cfgetospeed(&tio);
    const gelt::line::LineSpeed* speed = gelt::line::find_speed_code(code);
    return speed != nullptr ? speed->baud : 0;
}

void PtyPort::close_pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

void PtyPort::point_link() const {
    if (link_.empty()) return;
    // Build the new link beside the old one and rename it over, so that a client never
    // finds the path missing.
    const std::string temporary = link_ + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(path_.c_str(), temporary.c_str()) != 0) fail("symlink");
    if (::rename(temporary.c_str(), link_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("rename of the link");
    }
}

void PtyPort::reopen(const std::function<void()>& announce) {
    const int old_master = master_;
    const int old_slave = slave_;
    master_ = slave_ = -1;
    try {
        open_pty();
        point_link();
    } catch (...) {
        if (master_ < 0) {  // no new line: keep the old one
            master_ = old_master;
            slave_ = old_slave;
            throw;
        }
        announce();  // a new line without its link is still the meter's line
        ::close(old_master);
        ::close(old_slave);
        throw;
    }
    announce();
    ::close(old_master);
    ::close(old_slave);
}

}  // namespace gelt::sim
