/* The device link: every Modbus RTU transaction of the monitor with the meter.
 *
 * Built as c_files/main.so. One process-wide connection; every operation is one whole
 * transaction under one lock, so calls from the GUI thread and from workers never
 * interleave on the line. Every operation returns an int; without an open connection
 * every operation but build_server and close_connection fails at once with -1.
 *
 * Register buffers are arrays of 16-bit words; word k is the register at address + k,
 * addresses are zero-based wire addresses.
 *
 * After a failed exchange the meter may still answer it, however late. Before the next request
 * the link waits until the line has been quiet for one response time-out (counted from the
 * failure or from the last byte that came since, and never more than two response time-outs
 * in all) and drops what came (the journal shows it, GELT_JOURNAL_LATE_ANSWER). It keeps the
 * requests whose answers may still come and sends a request only when none is left: until
 * then it first sends a probe whose answer no kept request can have, and a call whose probe
 * gets no answer of its own fails without sending its request (docs/protocol.md, "After a
 * failed exchange"). So no answer ever passes for another request's. A healthy line never
 * waits or probes. A write succeeds only on an echo of its own address and value (1 word) or
 * address and count (2 words).
 *
 * When the port hangs up (a USB adapter pulled out) the call under way fails; the next call
 * opens the same port path again with the same settings and goes on. While the path cannot
 * be opened, calls fail at once and another open is tried at most once a second.
 *
 * A network port: the port "tcp://HOST:PORT" (HOST a name, an IPv4 address or an IPv6 address
 * in brackets) is a TCP connection to a converter that carries the RTU frames as they are (a
 * serial-to-Ethernet converter's "TCP server" mode, ser2net raw). Every transaction, check and
 * rule above holds as on a serial line; baud and parity are not used (the converter's serial
 * side has its own settings). Connecting waits at most one response time-out; a refused,
 * unreachable or unknown host has a result code of its own. A connection the peer closes is a
 * port that hung up: the call under way fails and the next call connects again (a call that
 * finds the connection closed before its request goes out connects again at once). A peer
 * that stops answering without closing is an answer that does not come.
 *
 * "mbtcp://HOST:PORT" is a Modbus TCP connection (a gateway): each request goes as its MBAP
 * frame (a transaction id of its own, unit id = the request's slave address), the vendor
 * functions as their PDUs like the standard ones, and an answer counts only with the
 * request's transaction id; another id's frame is dropped (a GELT_JOURNAL_LATE_ANSWER row
 * after the request's own, holding the MBAP frame). The journal shows requests and answers
 * as the RTU frames they stand for. Everything else is as on tcp://; a failure that leaves
 * part of an MBAP frame in the stream counts as a hang-up (the next call connects again).
 */
#ifndef GELT_LINK_H
#define GELT_LINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GELT_LINK_EXPORT __attribute__((visibility("default")))

/* Result codes of build_server. */
enum {
    GELT_LINK_OK = 0,
    GELT_LINK_FAILED = -1,       /* the port opened but could not be set up, or any other fault */
    GELT_LINK_BAD_ARGUMENT = -2, /* slave address, port path, baud rate or parity refused */
    GELT_LINK_NO_ACCESS = -3,    /* EACCES, EPERM */
    GELT_LINK_NO_PORT = -4,      /* ENOENT, ENODEV, ENXIO */
    GELT_LINK_REFUSED = -5,      /* read_block only: the meter answered with an exception */
    /* A network port (tcp:// or mbtcp://) only: */
    GELT_LINK_HOST_SILENT = -6,        /* no connection within the response time-out, or the host
                                          or its network unreachable */
    GELT_LINK_CONNECTION_REFUSED = -7, /* the host refused the connection (nothing listens) */
    GELT_LINK_UNKNOWN_HOST = -8        /* the host name resolves to no address */
};

/* The line journal: a record of every transaction the link makes.
 *
 * A transaction is one request of one operation (a retry of the caller's is another call and
 * another record) and what came back for it. It is recorded when its request went out, and
 * also when a call of a hung-up line fails at once because the port cannot be opened again
 * (GELT_JOURNAL_PORT_UNAVAILABLE, nothing sent). Calls that never reach the line for any
 * other reason are not recorded: refused arguments, no connection (build_server not called or
 * failed, close_connection), and every call after abort_waits.
 *
 * reference: the first register as the engineer reads it, 400001 + address for holding
 * registers (functions 3, 6 and 16), 300001 + address for input registers (function 4); for
 * the archive function the archive number. count: the registers read or written (1 for
 * function 6); for the archive function the record count asked for.
 * duration_us: from the first byte of the request handed to the port to the last byte of the
 * answer read, or to the end of the wait that failed (a time-out included). The wait for a
 * quiet line before a request after a failed one is not part of it.
 * request: the bytes sent; answer: the bytes read, as they came, garbage included. While a
 * listener is set, after an answer that is not the request's own (another slave address, a
 * wrong function, garbage) the link reads on until the line pauses for a byte time-out, so
 * the record holds the whole frame and tells a frame of another slave from noise; the failed
 * call returns that much later.
 *
 * A probe (see above) is a transaction of its own, recorded before the call's own request: the
 * device-name request (function 17, reference and count 0) or a read of input registers from
 * 300001 with a count that no input read kept or forgotten since the line was last in step
 * asked for. Its answer holds every frame that came while it waited.
 *
 * A late answer: what the wait for a quiet line after a failed exchange drops (most often the
 * meter's answer to it, come after the response time-out) is a record of its own,
 * GELT_JOURNAL_LATE_ANSWER, handed over before the request that waited (or inside lock_line).
 * It names the failed request (slave, function, reference, count) without its bytes (request
 * NULL, request_length 0); answer holds the bytes dropped, up to 256; the time is when the link
 * first saw them, and duration_us runs from the failed request going out to then. Bytes that
 * came while no call was under way are seen only by the next call, so the answer came that
 * late at the latest. It follows only a failure that was recorded itself.
 */
enum gelt_journal_result {
    GELT_JOURNAL_ANSWERED = 0,          /* a good answer: the call succeeded */
    GELT_JOURNAL_NO_ANSWER = 1,         /* nothing came within the response time-out */
    GELT_JOURNAL_SHORT_FRAME = 2,       /* the answer stopped before it was whole */
    GELT_JOURNAL_BAD_CRC = 3,           /* an answer of the request's shape, its CRC wrong */
    GELT_JOURNAL_EXCEPTION = 4,         /* an exception answer; see exception_code */
    GELT_JOURNAL_WRONG_SLAVE = 5,       /* a well-formed frame from another slave address */
    GELT_JOURNAL_GARBLED = 6,           /* bytes that make no well-formed frame */
    GELT_JOURNAL_UNEXPECTED = 7,        /* a well-formed frame of the slave that answers
                                           another function or another length */
    GELT_JOURNAL_BAD_ECHO = 8,          /* a write's echo names another address, value or count */
    GELT_JOURNAL_PORT_ERROR = 9,        /* the port hung up or failed during the exchange */
    GELT_JOURNAL_PORT_UNAVAILABLE = 10, /* nothing sent: the hung-up port cannot be opened */
    GELT_JOURNAL_ABORTED = 11,          /* abort_waits ended the exchange */
    GELT_JOURNAL_LATE_ANSWER = 12       /* no transaction: bytes that came after a failed one
                                           and that the wait for a quiet line dropped */
};

struct gelt_journal_entry {
    int64_t time_sec;  /* wall-clock time the request went out: seconds since 1970 (UTC) */
    int32_t time_nsec; /* and nanoseconds */
    int32_t slave;
    int32_t function;  /* the request's function code */
    int32_t reference; /* see above */
    int32_t count;
    int64_t duration_us;
    int32_t result;         /* enum gelt_journal_result */
    int32_t exception_code; /* GELT_JOURNAL_EXCEPTION: the code the meter sent; else 0 */
    const uint8_t* request;
    uint32_t request_length;
    const uint8_t* answer;
    uint32_t answer_length;
};

typedef void (*gelt_journal_listener)(const struct gelt_journal_entry* entry, void* user);

/* The operations, each listed once here: the declarations below, the library's export list
 * (link/CMakeLists.txt reads the names from this table), the monitor's loader
 * (device_link.h), the tests' view of the library and the loader tests' stand-in library
 * are all built from it. GELT_LINK_OPERATIONS(OP, OPTIONAL_OP) calls OP(name, parameters)
 * for every operation a library must have and OPTIONAL_OP(name, parameters) for those that
 * later libraries added, which the monitor works without; every operation returns an int.
 *
 * build_server: opens the port for the slave, replacing any earlier connection. parity is
 *   'N', 'E' or 'O'; 8 data bits and 1 stop bit (for a network port both are ignored). The two
 * time-outs bound the wait for the first byte of an answer and the gap between two bytes of it. A
 * result code above. close_connection: closes the port; harmless without a connection. Returns 0.
 *
 * Holding registers (function 3): read_discrete_output_type 1 word,
 *   read_discrete_output_type32, read_reg_entry 2 words, read_discrete_64 4 words.
 * Input registers (function 4): read_discrete_input 1 word, read_discrete_input32 and
 *   read_reg_entry_input 2 words.
 * read_block: `count` consecutive registers from `address`, 1 to 125 (the most one Modbus
 *   RTU answer holds), of the holding registers (function 3) or the input registers
 *   (function 4), in one transaction; `buf` takes `count` words. An answer is taken only
 *   when it answers this request with exactly 2 * count bytes. 0 on success,
 *   GELT_LINK_REFUSED when the meter answered with an exception (the journal has its code),
 *   -1 on any other failure; a function other than 3 and 4, a count outside 1 to 125 or
 *   registers beyond the last address are refused before anything is sent (-1, no record).
 * Holding register writes: write_discrete_output_type 1 word (function 6),
 *   write_discrete_output_type32 and write_reg_entry 2 words (function 16).
 * All of them: 0 on success, -1 on failure.
 *
 * read_archive: one archive record (the archive function, see gelt_protocol.h).
 *   archive, count: two bytes each, high byte first. position: 6 bytes (second, minute,
 *   hour, day, month, two-digit year) when mode is 1 (by date), 2 bytes (entry index, high
 *   byte first) when mode is 0 (by entry). response: 51 bytes for archive 3, 67 for every
 *   other; the record lands from offset 2 on. slave: the slave address of this transaction.
 *   Returns the number of record bytes received, or -1 on failure.
 *
 * read_date, write_date: the clock and the two daylight-saving switch dates by slot (0 clock,
 *   1 winter, 2 summer): seconds since 01/01/70 00:00:00, word 0 the high half.
 * read_server_id: the Report Server ID request (function 17) to the connection's slave, in one
 *   transaction, the way the device name is asked over a network port (which has no device of its
 *   own beside the link). `buf` takes the answer's data (the bytes after its byte count, the
 *   meter's name first), at most `capacity` of them. Returns the number of data bytes,
 *   GELT_LINK_REFUSED on an exception answer (a gateway that does not pass the function), -1
 *   on any other failure or when the data do not fit `capacity`.
 *
 * read_time_mode, write_time_mode: the daylight-saving mode code, 0 to 2, in one word.
 *   0 on success, -1 on failure.
 *
 * abort_waits: ends every wait of the link at once, from any thread and without waiting for
 *   the call in progress: a transaction under way on another thread returns -1 straight
 *   away, and every later operation fails at once without touching the line, until the next
 *   build_server. For a program that is closing. Returns 0.
 *
 * lock_line, unlock_line: hold the line for an exchange of the caller's own on the port
 *   beside the link (a request the link does not make): lock_line waits for the transaction
 *   in progress to end (and, after a failed one, for the quiet line and the probe the next
 *   request would wait for) and keeps every other from starting; unlock_line lets them go on, and
 * the link drops whatever the caller's exchange left on the line before its next request. lock_line
 *   returns 0 with the line held, or -1 without holding it once abort_waits has been called.
 *   Call unlock_line only after a lock_line that returned 0, on the same thread, and call no
 *   other operation of the link in between. A library has both or neither.
 *
 * set_journal: calls `listener` with every transaction from now on, `user` passed along;
 *   NULL stops. Replaces any earlier listener. The listener is called on the thread of the
 *   call that made the transaction, right after its exchange and before that call returns,
 *   one at a time in the order of the line. The entry and the frames it points to live only
 *   for the listener's call: copy what you keep. The listener must return quickly and must
 *   not call any operation of the link, set_journal included. set_journal waits for a
 *   transaction in progress; once it returns, the earlier listener is never called again. Do
 *   not call it between lock_line and unlock_line. Without a listener the link builds no
 *   record. Returns 0.
 */
#define GELT_LINK_OPERATIONS(OP, OPTIONAL_OP)                                                    \
    OP(build_server, (int slave, const char* port, int baud, char parity, uint32_t response_sec, \
                      uint32_t response_usec, uint32_t byte_sec, uint32_t byte_usec))            \
    OP(close_connection, (void))                                                                 \
    OP(read_discrete_output_type, (uint16_t * buf, int address))                                 \
    OP(read_discrete_output_type32, (uint16_t * buf, int address))                               \
    OP(read_reg_entry, (uint16_t * buf, int address))                                            \
    OP(read_discrete_64, (uint16_t * buf, int address))                                          \
    OP(read_discrete_input, (uint16_t * buf, int address))                                       \
    OP(read_discrete_input32, (uint16_t * buf, int address))                                     \
    OP(read_reg_entry_input, (uint16_t * buf, int address))                                      \
    OP(write_discrete_output_type, (const uint16_t* buf, int address))                           \
    OP(write_discrete_output_type32, (const uint16_t* buf, int address))                         \
    OP(write_reg_entry, (const uint16_t* buf, int address))                                      \
    OP(read_archive, (const uint8_t* archive, const uint8_t* count, const uint8_t* position,     \
                      int mode, uint8_t* response, int slave))                                   \
    OP(read_date, (uint16_t * buf, int slot))                                                    \
    OP(write_date, (const uint16_t* buf, int slot))                                              \
    OP(read_time_mode, (uint16_t * buf))                                                         \
    OP(write_time_mode, (const uint16_t* buf))                                                   \
    OPTIONAL_OP(abort_waits, (void))                                                             \
    OPTIONAL_OP(lock_line, (void))                                                               \
    OPTIONAL_OP(unlock_line, (void))                                                             \
    OPTIONAL_OP(set_journal, (gelt_journal_listener listener, void* user))                       \
    OPTIONAL_OP(read_block, (uint16_t * buf, int function, int address, int count))              \
    OPTIONAL_OP(read_server_id, (uint8_t * buf, int capacity))

#define GELT_LINK_DECLARE(name, parameters) GELT_LINK_EXPORT int name parameters;
GELT_LINK_OPERATIONS(GELT_LINK_DECLARE, GELT_LINK_DECLARE)
#undef GELT_LINK_DECLARE

#ifdef __cplusplus
}
#endif

#endif
