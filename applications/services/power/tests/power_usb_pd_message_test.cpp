// The sink's message rules without hardware: header fields, the length check of
// received messages, capabilities parsing, the choice of a capability, request objects.
#include "applications/services/power/power_service/power_usb_pd_message.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/board/sim_pd_source.h"

namespace {

// Zero-fills the result first, so entries and fields the parser leaves alone read as 0, and
// records a test failure without stopping when parsing is refused.
PowerUsbPdCapability parse(const std::vector<uint32_t>& objects) {
    PowerUsbPdCapability caps = {};
    EXPECT_TRUE(pd_capabilities_parse(objects.data(), objects.size(), &caps));
    return caps;
}

// Object positions 1 to 3: fixed 5 V at 3 A, fixed 9 V at 2 A, and a PPS range of 3.3 to 11 V at 3
// A.
const std::vector<uint32_t> kCharger = {sim_pd_fixed_pdo(5000, 3000), sim_pd_fixed_pdo(9000, 2000),
                                        sim_pd_pps_apdo(3300, 11000, 3000)};

TEST(UsbPdMessage, HeaderFieldsRoundTrip) {
    // Traced bit by bit: low byte 0xA1 gives type 1 in bits 0-4, data role 1 in bit 5 and revision
    // field 2 in bits 6-7; high byte 0x61 gives power role 1 in bit 8, id 0 in bits 9-11, count 6
    // in bits 12-14 and extended 0 in bit 15.
    const PdHeaderSop0 header = pd_header_decode(0x61A1);  // Source_Capabilities, rev 3.0, id 0, 6 objects
    EXPECT_EQ(header.msg_type, 1);
    EXPECT_EQ(header.data_role, 1);
    EXPECT_EQ(header.revision, PdRevision30);
    EXPECT_EQ(header.power_role, 1);
    EXPECT_EQ(header.msg_id, 0);
    EXPECT_EQ(header.nb_objects, 6);
    EXPECT_EQ(header.extended, 0);
    EXPECT_EQ(pd_header_encode(&header), 0x61A1);
    // 0x8000 sets bit 15 alone; 0x0E00 fills bits 9-11, the largest id.
    EXPECT_EQ(pd_header_decode(0x8000).extended, 1);
    EXPECT_EQ(pd_header_decode(0x0E00).msg_id, 7);
}

TEST(UsbPdMessage, ReceivedLengthMustMatchTheObjectCount) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // The object count sits in bits 12-14 of the little-endian header, so 0x11 in byte 1 means one
    // object (6 bytes) and 0x21 means two (10 bytes); bit 15, set by 0x91, marks an extended
    // message, whose length is not checked against the count.
    const Case cases[] = {
        {"control message", {0xA6, 0x01}, true},
        {"one object", {0xA1, 0x11, 1, 2, 3, 4}, true},
        {"header cut short", {0xA1}, false},
        {"object missing", {0xA1, 0x21, 1, 2, 3, 4}, false},
        {"bytes beyond the objects", {0xA1, 0x11, 1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"seven objects", std::vector<uint8_t>(30, 0), false},  // header says 0 objects
        {"longer than the buffer", std::vector<uint8_t>(40, 0x71), false},
        {"extended, any length", {0xA1, 0x91, 9}, true},
    };
    for(const Case& c : cases) {
        PdHeaderSop0 header;
        uint32_t objects[PD_OBJECTS_MAX];
        EXPECT_EQ(pd_message_read(c.bytes.data(), c.bytes.size(), &header, objects), c.accepted) << c.name;
    }
    // A full seven-object message: header 0x7100 and 2 + 7 × 4 = 30 bytes; byte 29 is the high
    // byte of the last object, read little-endian.
    std::vector<uint8_t> seven(30, 0);
    seven[1] = 0x71;
    seven[29] = 0xAB;
    PdHeaderSop0 header;
    uint32_t objects[PD_OBJECTS_MAX];
    ASSERT_TRUE(pd_message_read(seven.data(), seven.size(), &header, objects));
    EXPECT_EQ(objects[6], 0xAB000000U);
}

TEST(UsbPdMessage, CapabilitiesKeepTheirPositionsAndSkipOtherKinds) {
    const uint32_t battery = 0x40000000U | (180U << 20) | (100U << 10) | 100U;
    const uint32_t variable = 0x80000000U;
    const uint32_t other_augmented = 0xD0000000U;  // augmented, not PPS
    // Only the fixed and the PPS objects are kept, in order, each with its 1-based position in the
    // list: 2 and 5.
    const PowerUsbPdCapability caps =
        parse({battery, sim_pd_fixed_pdo(5000, 5000), variable, other_augmented, sim_pd_pps_apdo(3300, 11000, 5000)});
    ASSERT_EQ(caps.cap_number, 2U);
    EXPECT_EQ(caps.cap[0].pdo_id, 2);
    EXPECT_TRUE(caps.cap[0].is_fixed);
    EXPECT_EQ(caps.cap[0].voltage_min, 5000U);
    EXPECT_EQ(caps.cap[0].voltage_max, 5000U);
    EXPECT_EQ(caps.cap[0].current_max, 3000U);  // 5 A is taken as 3 A
    EXPECT_EQ(caps.cap[1].pdo_id, 5);
    EXPECT_FALSE(caps.cap[1].is_fixed);
    EXPECT_EQ(caps.cap[1].voltage_min, 3300U);
    EXPECT_EQ(caps.cap[1].voltage_max, 11000U);
    EXPECT_EQ(caps.cap[1].current_max, 3000U);

    // An empty list is refused and the output is not written.
    PowerUsbPdCapability untouched = {};
    untouched.cap_number = 4;
    EXPECT_FALSE(pd_capabilities_parse(nullptr, 0, &untouched));
    EXPECT_EQ(untouched.cap_number, 4U);
}

TEST(UsbPdMessage, ChoiceAndRequestObjects) {
    const PowerUsbPdCapability caps = parse(kCharger);
    struct Case {
        uint32_t voltage, current;
        int chosen;
    };
    // The result is an index into cap[] (0-based), or -1 when no entry holds both the voltage and
    // the current.
    const Case cases[] = {
        {5000, 0, 0},      // fixed first
        {9000, 0, 1},      //
        {9000, 2500, 2},   // the fixed 9 V has too little current: the PPS range
        {7000, 0, 2},      // only the PPS range holds it
        {3200, 0, -1},     // below every range
        {11000, 0, -1},    // offered, but above what the device takes
        {5000, 3001, -1},  // more current than anything
    };
    for(const Case& c : cases) {
        EXPECT_EQ(pd_capability_choose(&caps, c.voltage, c.current), c.chosen) << c.voltage << " mV " << c.current << " mA";
    }
    // The last matching entry wins.
    const PowerUsbPdCapability twice = parse({sim_pd_fixed_pdo(5000, 3000), sim_pd_fixed_pdo(5000, 1500)});
    EXPECT_EQ(pd_capability_choose(&twice, 5000, 0), 1);

    // Position 1 in bits 28-31, 300 × 10 mA = 3000 mA in both bits 0-9 and bits 10-19, and bits
    // 24-25 set; the second object has position 2 with 200 (2000 mA) in both fields.
    EXPECT_EQ(pd_request_fixed_object(1, 3000), 0x1304B12CU);
    EXPECT_EQ(pd_request_fixed_object(2, 2000), 0x230320C8U);
    const uint32_t pps = pd_request_pps_object(3, 7000, 3000);
    // Position in bits 28-31, voltage in 20 mV units in bits 9-20 (7000 / 20 = 350), current in 50
    // mA units in bits 0-6 (3000 / 50 = 60).
    EXPECT_EQ(pps >> 28, 3U);
    EXPECT_EQ((pps >> 9) & 0xFFFU, 350U);
    EXPECT_EQ(pps & 0x7FU, 60U);
    EXPECT_EQ(pps & 0x03000000U, 0x03000000U);
}

TEST(UsbPdMessage, AcknowledgementRule) {
    struct Case {
        uint16_t header;
        bool ack;
    };
    // Headers 0x01xx carry no objects and 0x11xx one, so the first are control and the rest data
    // messages; 0x1181 clears bit 5 (data role), and 0x1081 clears bit 8 (power role) as well.
    const Case cases[] = {
        {0x01A1, false},  // GoodCRC
        {0x01A0, false},  // control type 0
        {0x01A3, true},   // Accept
        {0x01B8, true},   // control 24
        {0x01B9, false},  // control 25
        {0x11A1, true},   // Source_Capabilities
        {0x11AC, true},   // data 12
        {0x11AD, false},  // data 13
        {0x11AF, true},   // Vendor_Defined
        {0x1081, false},  // sent as a sink
        {0x1181, false},  // sent as a UFP
    };
    for(const Case& c : cases) {
        const PdHeaderSop0 header = pd_header_decode(c.header);
        EXPECT_EQ(pd_header_needs_goodcrc(&header), c.ack) << std::hex << c.header;
    }
}

}  // namespace
