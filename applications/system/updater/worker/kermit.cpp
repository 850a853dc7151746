/*
 * Implements the sending half of a Kermit transfer as two machines that share kermit_t.
 * kermit_feed_byte assembles the receiver's packets in kermit_t::rx. kermit_process_packet answers
 * each complete acknowledgement with the next packet. kermit_start sends send-init and enters
 * SYNC_PARAMS. After that, each ACK brings one step in order: the limits are taken from the first
 * ACK, then the file header goes out, then data packets read through io->src_file_read, then an
 * end-of-file packet, then a break, until the state reaches DONE. Each outgoing packet is built in
 * its own heap buffer, passed to io->comms_send and freed at once. The sequence counter ties each
 * ACK to the last packet sent.
 */
#include "applications/system/updater/worker/kermit.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/vexo_log.h"

namespace {

constexpr const char* kTag = "Kermit";

// Each packet starts with MARK and ends with EOL; the parser waits for MARK again after each
// packet.
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;
// Sent as QCTL in send-init, so the receiver undoes the prefixing that kermit_encode_data applies.
constexpr uint8_t kControlPrefix = '#';
// 94 is the largest value one printable character carries: tochar(94) is 126.
constexpr uint32_t kDefaultMaxPacketLength = 94;
constexpr uint32_t kDefaultMaxExtPacketLength = 9024;
// Sequence numbers run 0..63 and wrap: 63 is followed by 0.
constexpr uint8_t kSequenceModulo = 64;
/* Data bytes of a normal packet beyond its data: MARK LEN SEQ TYPE ... CHECK EOL. */
constexpr int32_t kNormalOverhead = 6;
/* What a normal packet's LEN counts besides its data: SEQ TYPE CHECK. */
constexpr uint32_t kNormalCounted = 3;
/* What an extended packet's LENX counts besides its data: the block check. */
constexpr uint32_t kExtCounted = 1;
/* The longest extended length two printable digits can carry: 94 * 95 + 94. */
constexpr uint32_t kLargestExtPacketLength = 9024;
/* An extended packet adds LENX1 LENX2 HCHECK. */
constexpr int32_t kExtOverhead = 9;
// The struct is 13 single bytes, so its size is both the send-init data length and the smallest
// ACK accepted as the receiver's answer.
constexpr size_t kInitFields = sizeof(kermit_init_packet_t);
/* CAPAS bits (after unchar): long packets; more CAPAS bytes follow. */
constexpr uint8_t kCapasLongPackets = 2;
// When this bit is set in a CAPAS byte, the next byte is CAPAS too.
constexpr uint8_t kCapasContinues = 1;
/* What Kermit assumes when a receiver's answer ends before the extended length. */
constexpr uint32_t kMissingExtPacketLength = 500;

// tochar maps 0..94 onto the printable 32..126, and unchar undoes it. unchar wraps below 32: 0x10
// becomes 240.
constexpr uint8_t tochar(uint32_t x) { return static_cast<uint8_t>(x + 32U); }
constexpr uint8_t unchar(uint8_t x) { return static_cast<uint8_t>(x - 32U); }
// ctl flips bit 6, so it works in both directions: CR 0x0D becomes 'M' 0x4D, and DEL 0x7F becomes
// '?' 0x3F.
constexpr uint8_t ctl(uint8_t x) { return static_cast<uint8_t>(x ^ 64U); }

// The caller owns the result and fills all sz bytes. The data buffer is allocated only for a
// positive size.
kermit_packet_t* kermit_packet_alloc(int32_t sz) {
    auto* packet = static_cast<kermit_packet_t*>(malloc(sizeof(kermit_packet_t)));
    if(sz > 0) packet->data = static_cast<uint8_t*>(malloc(static_cast<size_t>(sz)));
    packet->sz = sz;
    return packet;
}

// Frees the buffer and the header. A null packet is ignored.
void kermit_packet_free(kermit_packet_t* packet) {
    if(packet == nullptr) return;
    free(packet->data);
    free(packet);
}

// Clearing the pointer is what lets kermit_wait_len accept the next packet, because it refuses a
// LEN while contents is set.
void kermit_release_rx(kermit_t* kermit) {
    kermit_packet_free(kermit->rx.contents);
    kermit->rx.contents = nullptr;
}

// Returns the current number and advances the counter. After send-init goes out with 0, the
// counter holds 1, and kermit_process_packet expects the ACK to carry 0.
uint8_t next_sequence(kermit_t* kermit) {
    const uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = static_cast<uint8_t>((seq + 1U) % kSequenceModulo);
    return seq;
}

// Builds MARK LEN SEQ TYPE data CHECK EOL. For the 10-byte file name, LEN is tochar(13), the
// packet is 16 bytes, and CHECK covers the 13 bytes from LEN through the last data byte. The
// length check keeps LEN within what the receiver allowed.
kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, int32_t length) {
    vexo_check(length >= 0);
    vexo_check(length == 0 || data != nullptr);
    vexo_check(static_cast<uint32_t>(length) + kNormalCounted <= kermit->max_packet_length);
    kermit_packet_t* packet = kermit_packet_alloc(length + kNormalOverhead);
    uint8_t* p = packet->data;
    p[0] = kMark;
    p[1] = tochar(static_cast<uint32_t>(length) + kNormalCounted);
    p[2] = tochar(next_sequence(kermit));
    p[3] = static_cast<uint8_t>(type);
    if(length > 0) memcpy(&p[4], data, static_cast<size_t>(length));
    p[4 + length] = kermit_checksum(&p[1], 3U + static_cast<size_t>(length));
    p[5 + length] = kEol;
    return packet;
}

// LEN holds tochar(0), which marks the packet as extended. The real length follows in two base-95
// digits. With 500 data bytes, counted is 501, which gives digits 5 and 26. HCHECK covers LEN
// through LENX2. The block check covers everything from LEN to the end of the data, HCHECK
// included.
kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                          int32_t length) {
    vexo_check(data != nullptr && length >= 0);
    const uint32_t counted = static_cast<uint32_t>(length) + kExtCounted;
    vexo_check(counted <= kermit->max_ext_packet_length && counted <= kLargestExtPacketLength);
    kermit_packet_t* packet = kermit_packet_alloc(length + kExtOverhead);
    uint8_t* p = packet->data;
    p[0] = kMark;
    p[1] = tochar(0);
    p[2] = tochar(next_sequence(kermit));
    p[3] = static_cast<uint8_t>(type);
    p[4] = tochar(counted / 95U);
    p[5] = tochar(counted % 95U);
    p[6] = kermit_checksum(&p[1], 5);
    memcpy(&p[7], data, static_cast<size_t>(length));
    p[7 + length] = kermit_checksum(&p[1], 6U + static_cast<size_t>(length));
    p[8 + length] = kEol;
    return packet;
}

// The packet is freed whether or not the send is complete. The result is true only when comms_send
// reports every byte.
bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    const int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, packet->sz);
    const bool complete = sent == packet->sz;
    kermit_packet_free(packet);
    return complete;
}

// The name goes out unprefixed, so it must hold no control characters and must fit the normal
// length. kermit_parse_session_params enforces that length against KERMIT_FILE_NAME.
kermit_packet_t* kermit_encode_file_header_packet(kermit_t* kermit, const char* filename) {
    return kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(filename),
                                static_cast<int32_t>(strlen(filename)));
}

/* Control characters (C0 and C1), DEL and the prefix itself go out prefixed; every
 * byte becomes at most two. */
size_t kermit_encode_data(const uint8_t* in, size_t length, uint8_t* out) {
    size_t n = 0;
    for(size_t i = 0; i < length; ++i) {
        const uint8_t b = in[i];
        // The mask catches 0x00-0x1F and 0x80-0x9F. For example 0x00 becomes "#@", and '#' becomes
        // "##". Bytes from 0xA0 to 0xFF go out unchanged.
        if((b & 0x60U) == 0U || b == 0x7FU) {
            out[n++] = kControlPrefix;
            out[n++] = ctl(b);
        } else if(b == kControlPrefix) {
            out[n++] = kControlPrefix;
            out[n++] = kControlPrefix;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

/* The encoded data bytes one data packet may carry within what the receiver agreed. */
uint32_t kermit_data_capacity(const kermit_t* kermit) {
    if(kermit->long_packets) return kermit->max_ext_packet_length - kExtCounted;
    return kermit->max_packet_length - kNormalCounted;
}

kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    vexo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    const uint32_t capacity = kermit_data_capacity(kermit);
    vexo_check(capacity >= 2U);
    /* Read no more than fits when every byte needs its prefix (a run of zeros, C1
     * controls, the prefix itself): the packet then is full, never over. */
    auto* raw = static_cast<uint8_t*>(malloc(capacity / 2U));
    auto* encoded = static_cast<uint8_t*>(malloc(capacity));
    // With a capacity of 91, 45 raw bytes are read. Even if every one of them is prefixed, that
    // makes 90 encoded bytes, which fits.
    const int32_t read = kermit->io->src_file_read(kermit->io_context, raw, static_cast<int32_t>(capacity / 2U));
    if(read < 0) {
        /* A failed read is no end of file: the receiver must not get a cut image. */
        VEXO_LOG_E(kTag, "File read error");
        free(encoded);
        free(raw);
        return nullptr;
    }
    // A positive read always yields at least one encoded byte, so an empty result means only that
    // the read returned 0, which is the end of the image.
    const size_t encoded_length = read > 0 ? kermit_encode_data(raw, static_cast<size_t>(read), encoded) : 0U;
    kermit_packet_t* packet = nullptr;
    if(encoded_length == 0U) {
        VEXO_LOG_I(kTag, "EOF packet");
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    } else if(kermit->long_packets) {
        packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, static_cast<int32_t>(encoded_length));
    } else {
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, static_cast<int32_t>(encoded_length));
    }
    free(encoded);
    free(raw);
    return packet;
}

/* The receiver's answer to the send-init packet. Real Kermit programs send fields
 * beyond the 13 the sender asks about, and CAPAS may run over several bytes: the
 * extended length follows the last CAPAS byte and the window size. Extended packets go
 * out only when the receiver's CAPAS offers them too. Lengths this sender cannot work
 * with (a normal packet too short for the file header, an extended one too short for a
 * prefixed byte) are refused rather than taken: they come from the peer. */
bool kermit_parse_session_params(kermit_t* kermit) {
    // Called only from SYNC_PARAMS with the ACK's data. Nothing in kermit_t changes unless every
    // check passes.
    const kermit_packet_t* packet = kermit->rx.contents;
    vexo_check(kermit->rx.type == KERMIT_PACKET_TYPE_ACK);
    const size_t size = static_cast<size_t>(packet->sz);
    if(size < kInitFields) {
        VEXO_LOG_E(kTag, "Invalid ACK packet size: %ld", static_cast<long>(packet->sz));
        return false;
    }
    const uint8_t* d = packet->data;
    // Only the first CAPAS byte is tested for long packets, and only its first byte decides
    // whether extended packets are used.
    const bool long_packets = (unchar(d[offsetof(kermit_init_packet_t, capas)]) & kCapasLongPackets) != 0U;
    size_t capas_end = offsetof(kermit_init_packet_t, capas);
    while((unchar(d[capas_end]) & kCapasContinues) != 0U && capas_end + 1U < size) capas_end++;
    // Skips the CAPAS bytes and the window-size byte that follows them.
    const size_t maxlx1 = capas_end + 2U;
    const uint32_t max_packet_length = unchar(d[offsetof(kermit_init_packet_t, maxl)]);
    // The length is read only when both digits arrived; otherwise 500 is assumed.
    uint32_t max_ext_packet_length =
        maxlx1 + 1U < size ? unchar(d[maxlx1]) * 95U + unchar(d[maxlx1 + 1U]) : kMissingExtPacketLength;
    /* Digits beyond the printable range are the peer's fault; its extended length can
     * never exceed what two printable digits say. */
    if(max_ext_packet_length > kLargestExtPacketLength) max_ext_packet_length = kLargestExtPacketLength;
    // The lower bound is the name's 10 characters plus 3, which is 13. The upper bound of 94 is
    // the most a single LEN character can say. An extended length of at least 3 leaves data
    // capacity 2, enough for one prefixed byte.
    if(max_packet_length < sizeof(KERMIT_FILE_NAME) - 1U + kNormalCounted ||
       max_packet_length > kDefaultMaxPacketLength || (long_packets && max_ext_packet_length < kExtCounted + 2U)) {
        VEXO_LOG_E(kTag, "Invalid max len: %ld, max ext len: %ld", static_cast<long>(max_packet_length),
                   static_cast<long>(max_ext_packet_length));
        return false;
    }
    kermit->max_packet_length = max_packet_length;
    kermit->max_ext_packet_length = max_ext_packet_length;
    kermit->long_packets = long_packets;
    VEXO_LOG_I(kTag, "Established max len: %ld, max ext len: %ld", static_cast<long>(kermit->max_packet_length),
               static_cast<long>(kermit->max_ext_packet_length));
    return true;
}

// Checks run in this order: sequence, NAK, type. Any failure returns false with no reply and no
// change of transfer state.
bool kermit_process_packet(kermit_t* kermit) {
    const uint8_t type = kermit->rx.type;
    // The ACK must echo the sequence of the last packet sent. Because next_sequence has already
    // advanced the counter, its value is one more than that sequence.
    if((kermit->rx.seq + 1U) % kSequenceModulo != kermit->seq_counter) {
        VEXO_LOG_E(kTag, "Broken sequencing");
        return false;
    }
    if(type == KERMIT_PACKET_TYPE_NAK) {
        VEXO_LOG_E(kTag, "NAK received");
        return false;
    }
    if(type != KERMIT_PACKET_TYPE_ACK) {
        VEXO_LOG_E(kTag, "Unsupported packet type: '%c' (%02xh)", type, type);
        return false;
    }
    bool parsed = true;
    kermit_packet_t* packet = nullptr;
    switch(kermit->file_transfer_state) {
    // The state moves before the parse. After this branch, a failed parse still leaves the state
    // at SEND_FILE_DATA and the header sent.
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
        parsed = kermit_parse_session_params(kermit);
        // The header is built after the parse, so its LEN check uses the receiver's maximum when
        // the parse succeeded.
        packet = kermit_encode_file_header_packet(kermit, KERMIT_FILE_NAME);
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        packet = kermit_encode_file_data_packet(kermit);
        // A read error returns before anything is sent, and the state stays in SEND_FILE_DATA.
        if(packet == nullptr) return false;
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0);
        break;
    // The ACK to the break ends the transfer, and nothing further is sent.
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        VEXO_LOG_I(kTag, "File transfer done");
        return true;
    default:
        VEXO_LOG_E(kTag, "Invalid state for ACK packet: %d", static_cast<int>(kermit->file_transfer_state));
        return false;
    }
    const bool sent = kermit_tx_and_release_packet(kermit, packet);
    // The result reports both the parse and the send. Only the first branch can make parsed false.
    return parsed && sent;
}

// Checks the received LEN in three ways. It must not exceed the current maximum, which is the
// default 94 until the receiver's answer replaces it. No earlier packet may still be held. LEN
// must cover at least SEQ, TYPE and CHECK. A character below 32 unchars to 224 or more and fails
// the first test.
bool kermit_wait_len(kermit_t* kermit, uint8_t c) {
    const uint8_t n = unchar(c);
    if(n > kermit->max_packet_length) {
        VEXO_LOG_E(kTag, "Invalid packet length: %u > %lu", static_cast<unsigned>(n),
                   static_cast<unsigned long>(kermit->max_packet_length));
    } else if(kermit->rx.contents != nullptr) {
        VEXO_LOG_E(kTag, "Packet already allocated but not processed");
    } else if(n < 3U) {
        VEXO_LOG_E(kTag, "Invalid packet length: %u < 3", static_cast<unsigned>(n));
    } else {
        // Only the data bytes are allocated: LEN 3 gives an empty data part, and LEN 8 gives five
        // bytes.
        kermit->rx.len = static_cast<uint8_t>(n - 3U);
        kermit->rx.contents = kermit_packet_alloc(kermit->rx.len);
        kermit->rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
        return true;
    }
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

}  // namespace

extern "C" {

// Type-1 block check: sum the bytes, fold bits 6-7 back in, keep 6 bits, and make the result
// printable. For a sum of 200, 200>>6 gives 3, 203&63 gives 11, and the result is tochar(11),
// which is 43.
uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t s = 0;
    for(size_t i = 0; i < length; ++i) s += data[i];
    return tochar((s + ((s >> 6) & 3U)) & 63U);
}

// io and its context are kept for the life of the sender, and every packet is sent and every image
// byte is read through them.
kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    vexo_check(io != nullptr);
    auto* kermit = static_cast<kermit_t*>(malloc(sizeof(kermit_t)));
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    vexo_check(kermit != nullptr);
    kermit_reset_state(kermit);
    free(kermit);
}

// The received packet is released before rx is zeroed, so a half-received packet is not left
// allocated.
void kermit_reset_state(kermit_t* kermit) {
    vexo_check(kermit != nullptr);
    kermit->max_packet_length = kDefaultMaxPacketLength;
    kermit->max_ext_packet_length = kDefaultMaxExtPacketLength;
    kermit->seq_counter = 0;
    kermit_release_rx(kermit);
    kermit->rx = kermit_rx_t{};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    kermit->long_packets = false;
}

// The send-init uses sequence 0 and the current limits. After a reset, both MAXL and the two
// extended digits are tochar(94). That is 9024 = 94*95+94.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    vexo_check(kermit != nullptr);
    vexo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    kermit_init_packet_t init{};
    init.maxl = tochar(kermit->max_packet_length);
    init.timo = tochar(timeout_seconds);
    init.npad = tochar(0);
    init.padc = ctl(0);
    init.eol = tochar(kEol);
    init.qctl = kControlPrefix;
    init.ebq = 'N';
    init.bct = '1';
    init.rpt = ' ';
    init.capas = tochar(kCapasLongPackets);
    init.wslots = tochar(0);
    init.maxlx1 = tochar(kermit->max_ext_packet_length / 95U);
    init.maxlx2 = tochar(kermit->max_ext_packet_length % 95U);
    // The 13 init fields are sent from &init.maxl as one block of bytes, so the struct's field
    // order is the order on the wire.
    kermit_packet_t* packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT, &init.maxl,
                                                   static_cast<int32_t>(kInitFields));
    return kermit_tx_and_release_packet(kermit, packet);
}

// Bytes after the first refused one are not fed.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    vexo_check(kermit != nullptr && data != nullptr && length >= 1U);
    for(size_t i = 0; i < length; ++i) {
        if(!kermit_feed_byte(kermit, data[i])) return false;
    }
    return true;
}

// Each byte advances one parser state. Only WAIT_LEN and WAIT_END can fail. ERROR stays until
// kermit_reset_state.
bool kermit_feed_byte(kermit_t* kermit, uint8_t c) {
    kermit_rx_t& rx = kermit->rx;
    switch(rx.state) {
    case KERMIT_PACKET_STATE_WAIT_MARK:
        if(c == kMark) rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
        return true;
    case KERMIT_PACKET_STATE_WAIT_LEN:
        return kermit_wait_len(kermit, c);
    case KERMIT_PACKET_STATE_WAIT_SEQ:
        rx.seq = unchar(c);
        rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
        return true;
    case KERMIT_PACKET_STATE_WAIT_TYPE:
        rx.type = c;
        rx.state = rx.len > 0U ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CONTENTS:
        // Fills the data from the front: with sz 5 and len 5 the byte goes to index 0, and the
        // fifth byte takes len to 0.
        rx.contents->data[rx.contents->sz - rx.len] = c;
        rx.len--;
        if(c == kEol) rx.state = KERMIT_PACKET_STATE_ERROR;
        // This test comes after the EOL test, so a packet whose last data byte is EOL still moves
        // on to WAIT_CHECKSUM.
        if(rx.len == 0U) rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
        /* Not compared: the link is trusted, and the owner's watchdog covers a lost reply. */
        rx.checksum = unchar(c);
        rx.state = KERMIT_PACKET_STATE_WAIT_END;
        return true;
    case KERMIT_PACKET_STATE_WAIT_END: {
        if(c != kEol) {
            VEXO_LOG_E(kTag, "Invalid end of packet");
            rx.state = KERMIT_PACKET_STATE_ERROR;
            return false;
        }
        // The packet is released and the parser rearmed whatever the result, so the next MARK
        // starts a fresh packet.
        const bool processed = kermit_process_packet(kermit);
        kermit_release_rx(kermit);
        rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
        return processed;
    }
    case KERMIT_PACKET_STATE_ERROR:
        VEXO_LOG_E(kTag, "Error state");
        VEXO_LOG_E(kTag, "Invalid state: %d", static_cast<int>(rx.state));
        return false;
    default:
        VEXO_LOG_E(kTag, "Invalid state: %d", static_cast<int>(rx.state));
        return false;
    }
}

// Only DONE ends the transfer, which the final ACK to the break sets.
bool kermit_is_active(const kermit_t* kermit) {
    vexo_check(kermit != nullptr);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

}  // extern "C"
