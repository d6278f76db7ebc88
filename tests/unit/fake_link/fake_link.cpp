// A link library that talks to nothing: every operation answers at once with a fixed,
// recognisable result, so a test can tell that a call reached this library.
#include <cstring>

#include "gelt_link.h"

extern "C" {

int build_server(int slave, const char*, int, char, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 1000 + slave;
}
int close_connection(void) {
    return 0;
}

static int fill(uint16_t* buf, int n, int address) {
    for (int i = 0; i < n; ++i) buf[i] = static_cast<uint16_t>(address + i);
    return 0;
}
int read_discrete_output_type(uint16_t* buf, int address) {
    return fill(buf, 1, address);
}
int read_discrete_output_type32(uint16_t* buf, int address) {
    return fill(buf, 2, address);
}
int read_reg_entry(uint16_t* buf, int address) {
    return fill(buf, 2, address);
}
int read_discrete_64(uint16_t* buf, int address) {
    return fill(buf, 4, address);
}
int read_discrete_input(uint16_t* buf, int address) {
    return fill(buf, 1, address);
}
int read_discrete_input32(uint16_t* buf, int address) {
    return fill(buf, 2, address);
}
int read_reg_entry_input(uint16_t* buf, int address) {
    return fill(buf, 2, address);
}
int write_discrete_output_type(const uint16_t*, int) {
    return 0;
}
int write_discrete_output_type32(const uint16_t*, int) {
    return 0;
}
int write_reg_entry(const uint16_t*, int) {
    return 0;
}
int read_archive(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t* response, int) {
    std::memset(response, 0, 51);
    return 49;
}
int read_date(uint16_t* buf, int slot) {
    return fill(buf, 2, slot);
}
int write_date(const uint16_t*, int) {
    return 0;
}
#ifndef GELT_FAKE_LINK_PARTIAL
int read_time_mode(uint16_t* buf) {
    return fill(buf, 1, 2);
}
int write_time_mode(const uint16_t*) {
    return 0;
}
#endif
}
