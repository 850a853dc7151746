/* Kermit file transfer, sending side: the 917 co-processor's boot loader receives its
 * images with Kermit. The sender builds the send-init, file-header, data, end-of-file
 * and break packets, parses the receiver's answers byte by byte and moves through the
 * transfer states. It does no I/O of its own: the owner supplies the image source and
 * the byte sink and feeds every received byte in. It keeps no timers and never resends:
 * a negative acknowledgement or a protocol error ends the transfer, and the owner's
 * watchdog handles silence. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_KERMIT_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_KERMIT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

typedef enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

/* A packet as sent (all of it), or the data part of a received one. */
typedef struct {
    uint8_t* data;
    int32_t sz;
} kermit_packet_t;

/* The 13 data bytes of the send-init packet, in the order they are sent. */
typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} kermit_init_packet_t;

typedef struct {
    /* Up to `size` bytes of the image; 0 at its end, negative when it cannot be read
     * (the transfer then fails). */
    int32_t (*src_file_read)(void* context, uint8_t* buffer, int32_t size);
    /* Sends the bytes; returns how many were sent. */
    int32_t (*comms_send)(void* context, const uint8_t* bytes, int32_t length);
} kermit_io_t;

typedef struct {
    kermit_packet_t* contents; /* the packet being received, or none */
    uint8_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint8_t len; /* data bytes still expected */
    uint16_t checksum;
} kermit_rx_t;

typedef struct {
    /* The longest packets the receiver takes, as it counts them: a normal packet's LEN
     * (everything after it), an extended packet's LENX (its data and block check). */
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;
    const kermit_io_t* io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    /* The receiver agreed to extended-length packets; without that, data goes in normal ones. */
    bool long_packets;
} kermit_t;

#define KERMIT_FILE_NAME "FIRMWA.RPS"

/* A sender in the reset state; `io` is required. */
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);

/* Lengths 94 and 9024, sequence 0, nothing received, parser waiting for a mark,
 * transfer idle. */
void kermit_reset_state(kermit_t* kermit);

/* Sends the send-init packet; the transfer must be idle. */
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

/* Feeds received bytes in order; false at the first byte the parser refuses. */
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);
bool kermit_feed_byte(kermit_t* kermit, uint8_t c);

/* True until the transfer is done (an idle one counts as active). */
bool kermit_is_active(const kermit_t* kermit);

/* Block check type 1 over `length` bytes. */
uint8_t kermit_checksum(const uint8_t* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
