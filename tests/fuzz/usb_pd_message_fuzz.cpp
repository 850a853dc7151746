// Arbitrary bytes as a message the USB-PD sink received from the source: the length
// check, the capabilities parser and the choice of a capability must never read past
// the message or the entries, and every request built from them must stay within what
// the device takes (9 V, 3 A) and name an object the source really offered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "applications/services/power/power_service/power_usb_pd_message.h"

namespace {

void check(bool condition) {
    if(!condition) __builtin_trap();
}

void check_choices(const PowerUsbPdCapability& caps, size_t objects) {
    for(const uint32_t voltage : {0U, 3300U, 5000U, 7000U, 9000U, 9001U, 20000U}) {
        for(const uint32_t current : {0U, 1500U, 3000U, 5000U}) {
            const int chosen = pd_capability_choose(&caps, voltage, current);
            if(chosen < 0) continue;
            check(static_cast<size_t>(chosen) < caps.cap_number && voltage <= PD_SINK_VOLTAGE_MAX_MV);
            const PowerUsbPdCapabilityEntry& entry = caps.cap[chosen];
            check(entry.voltage_min <= voltage && voltage <= entry.voltage_max && entry.current_max >= current);
            check(entry.pdo_id >= 1 && entry.pdo_id <= objects);
            const uint32_t amps = current == 0 ? entry.current_max : current;
            const uint32_t request = entry.is_fixed ? pd_request_fixed_object(entry.pdo_id, amps)
                                                    : pd_request_pps_object(entry.pdo_id, voltage, amps);
            check(request >> 28 == entry.pdo_id);
            check(entry.is_fixed ? (request & 0x3FFU) * 10U <= PD_SINK_CURRENT_MAX_MA
                                 : (request & 0x7FU) * 50U <= PD_SINK_CURRENT_MAX_MA);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdHeaderSop0 header;
    uint32_t objects[PD_OBJECTS_MAX];
    if(!pd_message_read(data, size, &header, objects)) return 0;
    (void)pd_header_needs_goodcrc(&header);
    if(header.extended) return 0;

    uint8_t written[PD_MESSAGE_SIZE_MAX];
    check(pd_message_write(written, &header, objects, header.nb_objects) == size);
    check(std::memcmp(written, data, size) == 0);

    PowerUsbPdCapability caps;
    std::memset(&caps, 0xA5, sizeof caps);
    if(!pd_capabilities_parse(objects, header.nb_objects, &caps)) {
        check(header.nb_objects == 0);
        return 0;
    }
    check(caps.cap_number <= header.nb_objects);
    uint8_t previous = 0;
    for(size_t i = 0; i < caps.cap_number; ++i) {
        const PowerUsbPdCapabilityEntry& entry = caps.cap[i];
        check(entry.pdo_id > previous && entry.pdo_id <= header.nb_objects);
        check(entry.current_max <= PD_SINK_CURRENT_MAX_MA);
        check(!entry.is_fixed || entry.voltage_min == entry.voltage_max);
        previous = entry.pdo_id;
    }
    check_choices(caps, header.nb_objects);
    return 0;
}
