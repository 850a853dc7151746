/*
 * Converts between raw USB PD bytes and structured values: message headers, 32-bit data objects,
 * the source's capability list and the sink's request object. pd_message_read and pd_message_write
 * move little-endian bytes to and from a header and its objects; pd_capabilities_parse turns
 * received objects into PowerUsbPdCapability entries, pd_capability_choose picks one for a wanted
 * voltage and current, and the two request builders encode the chosen entry. Every function is
 * stateless, and all bit slicing goes through field and put.
 */
#include "applications/services/power/power_service/power_usb_pd_message.h"

#include <string.h>

namespace {

// Returns bits high..low inclusive, shifted down to bit 0; e.g. field(raw, 14, 12) shifts right by
// 12 and keeps 3 bits.
constexpr uint32_t field(uint32_t raw, unsigned high, unsigned low) {
    return (raw >> low) & ((1UL << (high - low + 1U)) - 1U);
}

// Masks the value to the field width before shifting, so an oversized value is truncated instead
// of spilling into the next field; e.g. put(9, 11, 9) stores 9 & 7 = 1.
constexpr uint32_t put(uint32_t value, unsigned high, unsigned low) {
    return (value & ((1UL << (high - low + 1U)) - 1U)) << low;
}

// Power data object kinds (bits 31..30) and the augmented kind (29..28).
constexpr uint32_t kPdoFixed = 0;
constexpr uint32_t kPdoAugmented = 3;
constexpr uint32_t kApdoPps = 0;

constexpr uint32_t kNoUsbSuspend = 1UL << 24U;
constexpr uint32_t kUsbCommunicationsCapable = 1UL << 25U;

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

static_assert(PD_HEADER_SIZE + PD_OBJECTS_MAX * PD_OBJECT_SIZE <= PD_MESSAGE_SIZE_MAX);
static_assert(POWER_USB_PD_CAP_MAX >= PD_OBJECTS_MAX, "every object of a message may become an entry");

}  // namespace

PdHeaderSop0 pd_header_decode(uint16_t raw) {
    PdHeaderSop0 header;
    header.msg_type = static_cast<uint8_t>(field(raw, 4, 0));
    header.data_role = static_cast<uint8_t>(field(raw, 5, 5));
    header.revision = static_cast<uint8_t>(field(raw, 7, 6));
    header.power_role = static_cast<uint8_t>(field(raw, 8, 8));
    header.msg_id = static_cast<uint8_t>(field(raw, 11, 9));
    header.nb_objects = static_cast<uint8_t>(field(raw, 14, 12));
    header.extended = static_cast<uint8_t>(field(raw, 15, 15));
    return header;
}

uint16_t pd_header_encode(const PdHeaderSop0* header) {
    return static_cast<uint16_t>(put(header->msg_type, 4, 0) | put(header->data_role, 5, 5) |
                                 put(header->revision, 7, 6) | put(header->power_role, 8, 8) |
                                 put(header->msg_id, 11, 9) | put(header->nb_objects, 14, 12) |
                                 put(header->extended, 15, 15));
}

// Rejects sizes below a header or above the buffer limit. For extended messages only the header is
// decoded and objects is left untouched. Otherwise the size must equal exactly the header plus
// nb_objects objects.
bool pd_message_read(const uint8_t* data, size_t size, PdHeaderSop0* header, uint32_t objects[PD_OBJECTS_MAX]) {
    if(size < PD_HEADER_SIZE || size > PD_MESSAGE_SIZE_MAX) return false;
    *header = pd_header_decode(static_cast<uint16_t>(data[0] | (data[1] << 8)));
    if(header->extended) return true;
    if(size != PD_HEADER_SIZE + header->nb_objects * PD_OBJECT_SIZE) return false;
    for(size_t i = 0; i < header->nb_objects; ++i) {
        const uint8_t* at = data + PD_HEADER_SIZE + i * PD_OBJECT_SIZE;
        objects[i] = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                     static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    }
    return true;
}

// Objects past PD_OBJECTS_MAX are dropped, and the returned length counts only the objects
// written. nb_objects is encoded as given, so the caller keeps it equal to count.
size_t pd_message_write(uint8_t* buffer, const PdHeaderSop0* header, const uint32_t* objects, size_t count) {
    const uint16_t raw = pd_header_encode(header);
    buffer[0] = static_cast<uint8_t>(raw);
    buffer[1] = static_cast<uint8_t>(raw >> 8);
    for(size_t i = 0; i < count && i < PD_OBJECTS_MAX; ++i) {
        uint8_t* at = buffer + PD_HEADER_SIZE + i * PD_OBJECT_SIZE;
        for(unsigned b = 0; b < PD_OBJECT_SIZE; ++b) at[b] = static_cast<uint8_t>(objects[i] >> (8U * b));
    }
    return PD_HEADER_SIZE + (count < PD_OBJECTS_MAX ? count : PD_OBJECTS_MAX) * PD_OBJECT_SIZE;
}

// Returns false only for an empty list, leaving caps unchanged. Skipped kinds take no entry, but
// pdo_id keeps the source's position: fixed, battery, PPS gives two entries with pdo_id 1 and 3.
bool pd_capabilities_parse(const uint32_t* objects, size_t count, PowerUsbPdCapability* caps) {
    if(count == 0) return false;
    if(count > PD_OBJECTS_MAX) count = PD_OBJECTS_MAX;
    size_t entries = 0;
    for(size_t i = 0; i < count; ++i) {
        const uint32_t pdo = objects[i];
        PowerUsbPdCapabilityEntry entry;
        memset(&entry, 0, sizeof entry);
        if(field(pdo, 31, 30) == kPdoFixed) {
            // Fixed supplies use 50 mV and 10 mA units: a voltage field of 100 gives 5000 mV, and
            // a current field of 300 gives 3000 mA.
            entry.voltage_min = entry.voltage_max = field(pdo, 19, 10) * 50U;
            entry.current_max = min_u32(field(pdo, 9, 0) * 10U, PD_SINK_CURRENT_MAX_MA);
            entry.is_fixed = true;
        } else if(field(pdo, 31, 30) == kPdoAugmented && field(pdo, 29, 28) == kApdoPps) {
            // PPS uses 100 mV and 50 mA units: a maximum field of 110 gives 11000 mV, and a
            // current field of 60 gives 3000 mA.
            entry.voltage_min = field(pdo, 15, 8) * 100U;
            entry.voltage_max = field(pdo, 24, 17) * 100U;
            entry.current_max = min_u32(field(pdo, 6, 0) * 50U, PD_SINK_CURRENT_MAX_MA);
            entry.is_fixed = false;
        } else {
            continue;  // battery and variable supplies, other augmented kinds
        }
        entry.pdo_id = static_cast<uint8_t>(i + 1);
        caps->cap[entries++] = entry;
    }
    caps->cap_number = entries;
    return true;
}

// A current_ma of 0 matches any entry. In each pass a later match overwrites an earlier one, so
// the last match in list order wins. PPS entries are searched only when no fixed entry has the
// exact voltage. Returns -1 if nothing matches.
int pd_capability_choose(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma) {
    if(voltage_mv > PD_SINK_VOLTAGE_MAX_MV) return -1;
    const size_t count = caps->cap_number < POWER_USB_PD_CAP_MAX ? caps->cap_number : POWER_USB_PD_CAP_MAX;
    int chosen = -1;
    for(size_t i = 0; i < count; ++i) {
        const PowerUsbPdCapabilityEntry& entry = caps->cap[i];
        if(entry.is_fixed && entry.voltage_max == voltage_mv && entry.current_max >= current_ma) {
            chosen = static_cast<int>(i);
        }
    }
    if(chosen >= 0) return chosen;
    for(size_t i = 0; i < count; ++i) {
        const PowerUsbPdCapabilityEntry& entry = caps->cap[i];
        if(!entry.is_fixed && entry.voltage_min <= voltage_mv && voltage_mv <= entry.voltage_max &&
           entry.current_max >= current_ma) {
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

uint32_t pd_request_fixed_object(uint8_t pdo_id, uint32_t current_ma) {
    // The same 10 mA value fills both current fields; e.g. 1500 mA puts 150 in each.
    const uint32_t current = current_ma / 10U;
    return put(current, 9, 0) | put(current, 19, 10) | kNoUsbSuspend | kUsbCommunicationsCapable | put(pdo_id, 31, 28);
}

uint32_t pd_request_pps_object(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma) {
    // Voltage uses 20 mV units and current 50 mA units, both rounded down: 9000 mV becomes 450,
    // and 2000 mA becomes 40.
    return put(current_ma / 50U, 6, 0) | put(voltage_mv / 20U, 20, 9) | kNoUsbSuspend | kUsbCommunicationsCapable |
           put(pdo_id, 31, 28);
}

bool pd_header_needs_goodcrc(const PdHeaderSop0* header) {
    // Only headers with both role bits set qualify. Messages without objects qualify for types 2
    // to 24, and messages with objects for types 1 to 12 or 15.
    if(!header->power_role || !header->data_role) return false;
    if(header->nb_objects == 0) return header->msg_type >= 2 && header->msg_type <= 24;
    return (header->msg_type >= 1 && header->msg_type <= 12) || header->msg_type == 15;
}
