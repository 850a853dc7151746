/* USB Power Delivery messages as the sink reads and writes them: the SOP message header,
 * the source's power data objects, the request and sink capability objects. Pure code
 * (no hardware, no kernel): received messages are outside input and are checked here
 * before anything looks at their objects. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_USB_PD_MESSAGE_H
#define KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_USB_PD_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "applications/services/power/power_service/power_usb_pd.h"

/* Bytes the receiver keeps of one message: header and at most seven objects fit. */
#define PD_MESSAGE_SIZE_MAX 32U
#define PD_HEADER_SIZE 2U
#define PD_OBJECT_SIZE 4U
#define PD_OBJECTS_MAX 7U

/* The sink takes at most this much, whatever the source offers. */
#define PD_SINK_VOLTAGE_MAX_MV 9000U
#define PD_SINK_CURRENT_MAX_MA 3000U

typedef enum {
    PdRevision10 = 0,
    PdRevision20 = 1,
    PdRevision30 = 2,
} PdRevision;

typedef enum {
    PdControlGoodCrc = 1,
    PdControlAccept = 3,
    PdControlReject = 4,
    PdControlPing = 5,
    PdControlPsRdy = 6,
    PdControlGetSinkCap = 8,
    PdControlWait = 12,
    PdControlSoftReset = 13,
    PdControlNotSupported = 16,
} PdControlType;

typedef enum {
    PdDataSourceCapabilities = 1,
    PdDataRequest = 2,
    PdDataSinkCapabilities = 4,
} PdDataType;

/* The 16-bit message header, field by field. */
typedef struct {
    uint8_t msg_type;   /* 4..0 */
    uint8_t data_role;  /* 5: 1 DFP */
    uint8_t revision;   /* 7..6 */
    uint8_t power_role; /* 8: 1 Source */
    uint8_t msg_id;     /* 11..9 */
    uint8_t nb_objects; /* 14..12 */
    uint8_t extended;   /* 15 */
} PdHeaderSop0;

PdHeaderSop0 pd_header_decode(uint16_t raw);
uint16_t pd_header_encode(const PdHeaderSop0* header);

/* Checks one received message of `size` bytes (header first, little-endian) and
 * decodes its header and objects. False for a message shorter than its header, longer
 * than the receive buffer, or (not extended) whose length is not that of its object
 * count. Extended messages give their header only. */
bool pd_message_read(const uint8_t* data, size_t size, PdHeaderSop0* header, uint32_t objects[PD_OBJECTS_MAX]);

/* Writes header and `count` objects into `buffer` (room for PD_MESSAGE_SIZE_MAX);
 * returns the message's size. */
size_t pd_message_write(uint8_t* buffer, const PdHeaderSop0* header, const uint32_t* objects, size_t count);

/* Source_Capabilities objects into `caps`: fixed supplies and programmable (PPS)
 * supplies become entries, every other kind of object is skipped; each entry keeps its
 * position in the source's list. Currents above 3 A count as 3 A. False (and `caps`
 * untouched) for an empty list. */
bool pd_capabilities_parse(const uint32_t* objects, size_t count, PowerUsbPdCapability* caps);

/* The entry to ask for `voltage_mv` at `current_ma` (0: any current): the last fixed
 * supply of exactly that voltage, else the last PPS range holding it; -1 when none
 * fits or the voltage is above what the device takes. */
int pd_capability_choose(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma);

/* Request objects (10 mA units for fixed, 20 mV / 50 mA for PPS), USB-communications
 * capable, no USB suspend. */
uint32_t pd_request_fixed_object(uint8_t pdo_id, uint32_t current_ma);
uint32_t pd_request_pps_object(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma);

/* The sink's capabilities: fixed 5 V and 9 V, 3 A each, USB-communications capable. */
#define PD_SINK_CAPABILITY_5V 0x0401912CUL
#define PD_SINK_CAPABILITY_9V 0x0402D12CUL

/* Whether a received message must be acknowledged with GoodCRC: messages from a
 * source (both roles set), control types 2..24 and data types 1..12 and 15. */
bool pd_header_needs_goodcrc(const PdHeaderSop0* header);

#endif
