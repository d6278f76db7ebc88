// The meter's end of a network line: a listening TCP socket and the one client it serves,
// as a serial-to-Ethernet converter has one. A second client is refused: accepted and
// closed at once, with nothing sent.
#pragma once

#include <string>

namespace gelt::sim {

class TcpPort {
  public:
    // Listens at `address` ("HOST:PORT", ":PORT" or "PORT"; HOST defaults to 127.0.0.1,
    // "[::1]:PORT" for IPv6; port 0 picks a free one). Throws std::system_error or
    // std::invalid_argument on failure.
    explicit TcpPort(const std::string& address);
    ~TcpPort();
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;

    int listener() const { return listener_; }
    int client() const { return client_; }  // -1 while no client is connected
    // The address actually listened at, "127.0.0.1:5020" or "[::1]:5020".
    const std::string& address() const { return address_; }

    // Takes a waiting connection: the client if there is none, else refused. True when a
    // new client was taken.
    bool accept_one();
    // Closes the client's connection: with a FIN, or with a reset (as a gateway that
    // restarts drops it).
    void drop(bool reset = false);

  private:
    int listener_ = -1;
    int client_ = -1;
    std::string address_;
};

// Writes all of `bytes` to a socket; false if the peer is gone or has stopped reading (its
// buffers stay full for a while): the caller drops it.
bool send_all(int fd, const unsigned char* bytes, std::size_t size);

}  // namespace gelt::sim
