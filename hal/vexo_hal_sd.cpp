// The SD/MMC card driver on SDMMC1: card initialisation (MMC first, then SD), block
// transfers by the controller's DMA with completion from its interrupt, and the
// card's description.
#include "hal/vexo_hal_sd.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/check.h"
#include "core/vexo_event_flag.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_clock.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_interrupt.h"
#include "hal/vexo_hal_sd_cmd.h"
#include "hal/vexo_hal_gpio.h"

namespace {

constexpr const char* kTag = "VexoHalSDMMC";
constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kTransferStateTimeoutMs = 5000;
constexpr uint32_t kMaxVoltageTrials = 0xFFFF;
constexpr uint32_t kMmcRca = 2;
constexpr uint32_t kEventComplete = 1;
constexpr uint32_t kEventError = 2;
constexpr uint32_t kCardLocked = 1U << 25;
constexpr uint32_t kSwitchError = 1U << 7;
constexpr uint32_t kReadyForData = 1U << 8;

// Bus clock limits: identification, default speed (SD 25, MMC 26 MHz), high speed after
// the card has been switched to it (SD 50, MMC 52 MHz). This board has no 1.8 V
// signalling, so a UHS card runs in one of these modes too.
constexpr uint32_t kIdentificationClockHz = 400000;
constexpr uint32_t kSdDefaultClockHz = 25000000;
constexpr uint32_t kSdHighSpeedClockHz = 50000000;
constexpr uint32_t kMmcDefaultClockHz = 26000000;
constexpr uint32_t kMmcHighSpeedClockHz = 52000000;

// SWITCH_FUNC (SD CMD6) on function group 1 (access mode): query (mode 0) or switch
// (mode 1) to function 1, high speed, leaving the other groups as they are.
constexpr uint32_t kSwitchQueryHighSpeed = 0x00FFFFF1;
constexpr uint32_t kSwitchSetHighSpeed = 0x80FFFFF1;

// JEDEC extended CSD fields.
constexpr uint32_t kExtCsdBusWidth = 183;
constexpr uint32_t kExtCsdHsTiming = 185;
constexpr uint32_t kExtCsdPowerClass = 187;
constexpr uint32_t kExtCsdDeviceType = 196;
constexpr uint8_t kDeviceTypeHs26 = 0x01;
constexpr uint8_t kDeviceTypeHs52 = 0x02;
constexpr uint32_t kExtCsdPwrCl52 = 202;
constexpr uint32_t kExtCsdPwrCl26 = 203;
constexpr uint32_t kExtCsdPwrClDdr52 = 239;
constexpr uint32_t kExtCsdSecCount = 212;

enum SdCardState : uint32_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
};

// Transfer kinds recorded in the DMA context.
constexpr uint32_t kStateSingle = 1;
constexpr uint32_t kStateMultiple = 2;
constexpr uint32_t kStateRead = 4;
constexpr uint32_t kStateWrite = 8;

struct CardCSDInfo {
    uint8_t csd_struct;
    uint8_t rd_block_len;
    uint32_t device_size;
    uint8_t device_size_mul;
};

struct CardStatus {
    uint8_t data_bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    VexoHalSdInfo info;
    uint32_t card_rca;
    bool card_alive;
    alignas(4) uint8_t ext_csd[512];  // CardExtendedCSDRegister
};

struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    volatile uint32_t state;
    volatile uint32_t error;
    uint32_t end_block;  // the block after the running transfer's last
    VexoEventFlag* event;
    volatile uint32_t event_flags;
};

// The card slot's pins (SDMMC1 on port C and D).
const GpioPin gpio_sd_card_d0 = {GPIOC, 1U << 8};
const GpioPin gpio_sd_card_d1 = {GPIOC, 1U << 9};
const GpioPin gpio_sd_card_d2 = {GPIOC, 1U << 10};
const GpioPin gpio_sd_card_d3 = {GPIOC, 1U << 11};
const GpioPin gpio_sd_card_ck = {GPIOC, 1U << 12};
const GpioPin gpio_sd_card_cmd = {GPIOD, 1U << 2};

SdMmc g_sd;
SdMmcDmaContext g_dma;
alignas(4) uint8_t g_bounce[kBlockSize];

SDMMC_TypeDef* const kSdmmc = SDMMC1;

// Bits hi..lo of a 128-bit register read as four words, most significant first.
uint32_t bits(const uint32_t reg[4], int hi, int lo) {
    uint32_t value = 0;
    for (int bit = hi; bit >= lo; --bit) value = (value << 1) | ((reg[3 - bit / 32] >> (bit % 32)) & 1U);
    return value;
}

// A time limit in milliseconds on the cycle counter, whose own timers span only some 26 s.
class Deadline {
   public:
    explicit Deadline(uint32_t timeout_ms) : remaining_ms_(timeout_ms), timer_(next_timer()) {}
    bool expired() {
        while (vexo_hal_cortex_timer_is_expired(timer_)) {
            if (remaining_ms_ == 0) return true;
            timer_ = next_timer();
        }
        return false;
    }

   private:
    static constexpr uint32_t kStepMs = 10000;
    VexoHalCortexTimer next_timer() {
        const uint32_t step = std::min(remaining_ms_, kStepMs);
        remaining_ms_ -= step;
        return vexo_hal_cortex_timer_get(step * 1000U);
    }
    uint32_t remaining_ms_;
    VexoHalCortexTimer timer_;
};

// --- events: the kernel's flag, or a polled word before the kernel runs -------------------
void events_clear() {
    if (g_dma.event) {
        vexo_event_flag_clear(g_dma.event, kEventComplete | kEventError);
    } else {
        g_dma.event_flags = 0;
    }
}

void events_set(uint32_t bits_to_set) {
    if (g_dma.event) {
        vexo_event_flag_set(g_dma.event, bits_to_set);
    } else {
        g_dma.event_flags = g_dma.event_flags | bits_to_set;
    }
}

// The event bits that ended the wait, or 0 at the time limit.
uint32_t events_wait(uint32_t timeout_ms) {
    if (g_dma.event) {
        const uint32_t result = vexo_event_flag_wait(g_dma.event, kEventComplete | kEventError, VexoFlagWaitAny, timeout_ms);
        return (result & VexoFlagError) ? 0 : result;
    }
    Deadline deadline(timeout_ms);
    while ((g_dma.event_flags & (kEventComplete | kEventError)) == 0) {
        if (deadline.expired()) return 0;
    }
    // Taken and cleared in one step: a bit the interrupt sets in between is not lost.
    vexo::CriticalSection critical;
    const uint32_t result = g_dma.event_flags;
    g_dma.event_flags = 0;
    return result;
}

// --- controller ----------------------------------------------------------------------------
constexpr uint32_t kStaticFlags = SDMMC_STA_CCRCFAIL | SDMMC_STA_DCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_DTIMEOUT |
                                  SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT |
                                  SDMMC_STA_DATAEND | SDMMC_STA_DABORT | SDMMC_STA_BUSYD0END | SDMMC_STA_IDMATE;
constexpr uint32_t kDataInterrupts = SDMMC_MASK_DCRCFAILIE | SDMMC_MASK_DTIMEOUTIE | SDMMC_MASK_TXUNDERRIE |
                                     SDMMC_MASK_RXOVERRIE | SDMMC_MASK_DATAENDIE;

void clear_flags() { kSdmmc->ICR = kStaticFlags; }

// The smallest divider whose card clock, kernel / (2 x div) (undivided for 0), stays
// within `max_hz`.
uint32_t clock_div_within(uint32_t kernel_clock, uint32_t max_hz) {
    if (kernel_clock <= max_hz) return 0;
    return (kernel_clock + 2U * max_hz - 1U) / (2U * max_hz);
}

void low_speed_start(uint32_t kernel_clock) {
    if (kernel_clock == 0) vexo_crash();
    const uint32_t div = clock_div_within(kernel_clock, kIdentificationClockHz);
    VexoHalSdCmdBusConfig config = {};
    config.hw_flow_control = 1;
    config.clock_div = div;
    vexo_hal_sd_cmd_configure(kSdmmc, config);
    vexo_hal_sd_cmd_power_on(kSdmmc);
    const uint32_t card_clock = div == 0 ? kernel_clock : kernel_clock / (2U * div);
    // 74 card clocks before the first command.
    vexo_hal_cortex_delay_us(1U + 74U * 1000000U / card_clock);
}

// Errors of the exchange itself (a garbled or missing response), as opposed to the
// errors the card reports in its status.
constexpr uint32_t kResponseErrors = VexoHalSdErrorCmdCrcFail | VexoHalSdErrorCmdRspTimeout | VexoHalSdErrorTimeout;

uint32_t get_card_state(uint32_t* state, bool log_failure = true) {
    uint32_t status = 0;
    const uint32_t error = vexo_hal_sd_cmd_send_status(kSdmmc, g_sd.card_rca, &status);
    if (error != VexoHalSdErrorNone) {
        if (log_failure) {
            VEXO_LOG_E(kTag, "SDMMC_CmdSendStatus failed with error 0x%08x", static_cast<unsigned>(error));
            VEXO_LOG_E(kTag, "sdmmc_send_status failed with error 0x%08x", static_cast<unsigned>(error));
        }
        *state = SdCardStateError;
        return error;
    }
    *state = (status >> 9) & 0xF;
    return VexoHalSdErrorNone;
}

// Until the card is back in the transfer state (a write may keep it programming for a
// while); false when it stays away, or does not answer, longer than `timeout_ms`, or
// reports an error of what it did (a write it could not program). A garbled or lost
// status response is no reason to give up early; only the first is logged.
bool wait_for_transfer_state(uint32_t timeout_ms) {
    Deadline deadline(timeout_ms);
    bool logged = false;
    for (;;) {
        uint32_t state = SdCardStateError;
        const uint32_t error = get_card_state(&state, !logged);
        if (error == VexoHalSdErrorNone && state == SdCardStateTransfer) return true;
        if ((error & ~kResponseErrors) != 0) return false;
        logged = logged || error != VexoHalSdErrorNone;
        if (deadline.expired()) {
            VEXO_LOG_E(kTag, "sdmmc_get_card_state failed");
            return false;
        }
    }
}

// --- ending a transfer the driver gives up on -------------------------------------------------
// After a failure nothing may move to or from the caller's buffer any more (it may be
// freed or a stack frame that is gone): the transfer is stopped with CMD12 as a stop
// command, whatever state the card says it is in (it may not be able to say), which
// ends the data path and takes the card out of its data state; then the DMA is off.
void abandon_transfer() {
    kSdmmc->MASK &= ~kDataInterrupts;
    const uint32_t error = vexo_hal_sd_cmd_abort_data(kSdmmc);
    g_dma.state = 0;
    // A card already back in the transfer state refuses the stop: nothing to report.
    if ((error & ~static_cast<uint32_t>(VexoHalSdErrorIllegalCmd)) != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "Stop of the failed transfer failed with error 0x%08x", static_cast<unsigned>(error));
    }
}

void decode_cid(const uint32_t cid[4]) {
    VexoHalSdInfo& info = g_sd.info;
    info.manufacturer_id = static_cast<uint8_t>(bits(cid, 127, 120));
    info.oem_id[0] = static_cast<char>(bits(cid, 119, 112));
    info.oem_id[1] = static_cast<char>(bits(cid, 111, 104));
    info.oem_id[2] = '\0';
    for (int i = 0; i < 5; ++i) info.product_name[i] = static_cast<char>(bits(cid, 103 - 8 * i, 96 - 8 * i));
    info.product_name[5] = '\0';
    info.product_revision_major = static_cast<uint8_t>(bits(cid, 63, 60));
    info.product_revision_minor = static_cast<uint8_t>(bits(cid, 59, 56));
    info.product_serial_number = bits(cid, 55, 24);
    info.manufacturing_year = static_cast<uint16_t>(bits(cid, 19, 12) + 2000);
    info.manufacturing_month = static_cast<uint8_t>(bits(cid, 11, 8));
}

// CSD fields and the capacity they give for the card's type. The card's word is outside
// input: worked out in 64 bits, and a capacity without blocks or beyond a 32-bit block
// count is refused.
uint32_t decode_csd(const uint32_t csd[4]) {
    CardCSDInfo& info = g_sd.csd;
    info.csd_struct = static_cast<uint8_t>(bits(csd, 127, 126));
    info.rd_block_len = static_cast<uint8_t>(bits(csd, 83, 80));
    const VexoHalSdType type = g_sd.info.type;
    uint64_t blocks = 0;
    if (type == VexoHalSdTypeHCXC) {
        info.device_size = bits(csd, 69, 48);
        blocks = (uint64_t{info.device_size} + 1) * 1024;
    } else if (type == VexoHalSdTypeSC || type == VexoHalSdTypeMMCLowCapacity) {
        info.device_size = bits(csd, 73, 62);
        info.device_size_mul = static_cast<uint8_t>(bits(csd, 49, 47));
        const uint64_t bytes = (uint64_t{info.device_size} + 1) << (info.device_size_mul + 2 + info.rd_block_len);
        blocks = bytes / kBlockSize;
    } else if (type == VexoHalSdTypeMMCHighCapacity) {
        const uint8_t* sec = g_sd.ext_csd + kExtCsdSecCount;
        blocks = sec[0] | sec[1] << 8 | sec[2] << 16 | uint32_t{sec[3]} << 24;
    } else {
        vexo_crash("Unknown SD/MMC type");
    }
    if (blocks == 0 || blocks > UINT32_MAX) {
        VEXO_LOG_E(kTag, "Card capacity not supported: %llu blocks", static_cast<unsigned long long>(blocks));
        return VexoHalSdErrorUnsupportedFeature;
    }
    g_sd.info.logical_block_count = static_cast<uint32_t>(blocks);
    g_sd.info.logical_block_size = kBlockSize;
    return VexoHalSdErrorNone;
}

uint32_t read_register(uint32_t (*command)(SDMMC_TypeDef*, uint32_t), uint32_t argument, uint8_t* buffer,
                       uint32_t length, uint32_t block_log2) {
    vexo_hal_sd_cmd_config_data(kSdmmc, buffer, length, block_log2, false);
    uint32_t error = command(kSdmmc, argument);
    if (error == VexoHalSdErrorNone) error = vexo_hal_sd_cmd_wait_data(kSdmmc);
    if (error != VexoHalSdErrorNone) abandon_transfer();
    return error;
}

// --- MMC -----------------------------------------------------------------------------------------
uint32_t mmc_power_on() {
    vexo_hal_sd_cmd_go_idle_state(kSdmmc);
    uint32_t ocr = 0;
    uint32_t count = 0;
    do {
        if (count++ == kMaxVoltageTrials) return VexoHalSdErrorInvalidVoltRange;
        if (vexo_hal_sd_cmd_op_condition(kSdmmc, 0xC0FF8000, &ocr) != VexoHalSdErrorNone) {
            return VexoHalSdErrorUnsupportedFeature;
        }
    } while ((ocr >> 31) == 0);
    if ((ocr & 0xFF000000U) == 0xC0000000U) {
        g_sd.info.type = VexoHalSdTypeMMCHighCapacity;
        VEXO_LOG_D(kTag, "Found high capacity MMC");
    } else {
        g_sd.info.type = VexoHalSdTypeMMCLowCapacity;
        VEXO_LOG_D(kTag, "Found low capacity MMC");
    }
    return VexoHalSdErrorNone;
}

uint32_t mmc_init_card() {
    uint32_t cid[4] = {};
    uint32_t csd[4] = {};
    uint32_t status = 0;
    uint32_t error = vexo_hal_sd_cmd_send_cid(kSdmmc, cid);
    if (error == VexoHalSdErrorNone) error = vexo_hal_sd_cmd_set_rel_add_mmc(kSdmmc, kMmcRca);
    if (error == VexoHalSdErrorNone) {
        g_sd.card_rca = kMmcRca;
        error = vexo_hal_sd_cmd_send_csd(kSdmmc, g_sd.card_rca, csd);
    }
    if (error == VexoHalSdErrorNone) error = vexo_hal_sd_cmd_sel_desel(kSdmmc, g_sd.card_rca);
    if (error == VexoHalSdErrorNone) error = vexo_hal_sd_cmd_send_status(kSdmmc, g_sd.card_rca, &status);
    if (error == VexoHalSdErrorNone) {
        error = read_register([](SDMMC_TypeDef* sdmmc, uint32_t) { return vexo_hal_sd_cmd_send_ext_csd(sdmmc); }, 0,
                              g_sd.ext_csd, sizeof g_sd.ext_csd, 9);
    }
    if (error == VexoHalSdErrorNone) error = decode_csd(csd);
    if (error == VexoHalSdErrorNone) {
        decode_cid(cid);
        error = vexo_hal_sd_cmd_send_status(kSdmmc, g_sd.card_rca, &status);
    }
    return error;
}

// SWITCH one byte of the extended CSD and wait until the card is ready again.
uint32_t mmc_switch(uint32_t index, uint32_t value) {
    uint32_t error = vexo_hal_sd_cmd_switch(kSdmmc, (3U << 24) | (index << 16) | (value << 8));
    if (error != VexoHalSdErrorNone) return error;
    for (uint32_t count = 0; count < kMaxVoltageTrials; ++count) {
        uint32_t status = 0;
        error = vexo_hal_sd_cmd_send_status(kSdmmc, g_sd.card_rca, &status);
        if (error != VexoHalSdErrorNone) return error;
        if (status & kSwitchError) return VexoHalSdErrorGeneralUnknownErr;
        if (status & kReadyForData) {
            g_sd.ext_csd[index] = static_cast<uint8_t>(value);
            return VexoHalSdErrorNone;
        }
    }
    return VexoHalSdErrorTimeout;
}

// The power class the card asks for at this bus width and speed (4-bit: low nibble).
uint32_t mmc_update_power_class(uint32_t wide_bus, bool high_speed, bool ddr) {
    const uint32_t field = ddr ? kExtCsdPwrClDdr52 : (high_speed ? kExtCsdPwrCl52 : kExtCsdPwrCl26);
    const uint32_t wanted = wide_bus == 1 ? (g_sd.ext_csd[field] & 0x0F) : (g_sd.ext_csd[field] >> 4);
    if (wanted == (g_sd.ext_csd[kExtCsdPowerClass] & 0x0F)) return VexoHalSdErrorNone;
    return mmc_switch(kExtCsdPowerClass, wanted);
}

uint32_t mmc_wide_bus_mode() {
    uint32_t error = mmc_update_power_class(1, false, false);
    if (error == VexoHalSdErrorNone) error = mmc_switch(kExtCsdBusWidth, 1);
    if (error == VexoHalSdErrorNone) kSdmmc->CLKCR = (kSdmmc->CLKCR & ~SDMMC_CLKCR_WIDBUS) | SDMMC_CLKCR_WIDBUS_0;
    return error;
}

// The clock follows the card's timing: default speed up to 26 MHz, high speed (after
// HS_TIMING has been switched) up to what DEVICE_TYPE offers. The bus stays single data
// rate: the card's bus width was set to a single-rate width, and DDR would need both ends.
uint32_t mmc_config_speed_bus_mode(uint32_t kernel_clock) {
    uint32_t error = VexoHalSdErrorNone;
    const bool wide = (kSdmmc->CLKCR & SDMMC_CLKCR_WIDBUS) != 0;
    const uint8_t device_type = g_sd.ext_csd[kExtCsdDeviceType];
    uint32_t max_hz = kMmcDefaultClockHz;
    if (wide && (device_type & (kDeviceTypeHs52 | kDeviceTypeHs26))) {
        error = mmc_switch(kExtCsdHsTiming, 1);
        if (error == VexoHalSdErrorNone) max_hz = (device_type & kDeviceTypeHs52) ? kMmcHighSpeedClockHz : kMmcDefaultClockHz;
    }
    if (error == VexoHalSdErrorNone) {
        vexo_hal_sd_cmd_set_ddr(kSdmmc, false);
        vexo_hal_sd_cmd_set_clock_div(kSdmmc, clock_div_within(kernel_clock, max_hz));
    }
    if (error == VexoHalSdErrorNone && !wait_for_transfer_state(kTransferStateTimeoutMs)) error = VexoHalSdErrorTimeout;
    return error;
}

bool sdmmc_init_mmc(uint32_t kernel_clock) {
    low_speed_start(kernel_clock);
    uint32_t error = mmc_power_on();
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_mmc_power_on failed with error 0x%08x", static_cast<unsigned>(error));
        VEXO_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    error = mmc_init_card();
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_mmc_init_card failed with error 0x%08x", static_cast<unsigned>(error));
        VEXO_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    error = vexo_hal_sd_cmd_block_length(kSdmmc, kBlockSize);
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "SDMMC_CmdBlockLength failed with error 0x%08x", static_cast<unsigned>(error));
        VEXO_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    if (mmc_wide_bus_mode() != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    if (mmc_config_speed_bus_mode(kernel_clock) != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

// --- SD ----------------------------------------------------------------------------------------------
uint32_t sd_power_on() {
    vexo_hal_sd_cmd_go_idle_state(kSdmmc);
    if (vexo_hal_sd_cmd_oper_cond(kSdmmc) != VexoHalSdErrorNone) {
        VEXO_LOG_D(kTag, "No response to CMD8, assume SD card v1.x");
        g_sd.info.version = VexoHalSdVersion1;
        vexo_hal_sd_cmd_go_idle_state(kSdmmc);
    } else {
        VEXO_LOG_D(kTag, "Response to CMD8, assume SD card v2.x");
        g_sd.info.version = VexoHalSdVersion2;
        if (vexo_hal_sd_cmd_app_command(kSdmmc, 0) != VexoHalSdErrorNone) return VexoHalSdErrorUnsupportedFeature;
    }
    uint32_t ocr = 0;
    uint32_t count = 0;
    do {
        if (count++ == kMaxVoltageTrials) return VexoHalSdErrorInvalidVoltRange;
        if (vexo_hal_sd_cmd_app_command(kSdmmc, 0) != VexoHalSdErrorNone ||
            vexo_hal_sd_cmd_app_oper_command(kSdmmc, 0xC1100000, &ocr) != VexoHalSdErrorNone) {
            return VexoHalSdErrorUnsupportedFeature;
        }
    } while ((ocr >> 31) == 0);
    g_sd.info.type = (ocr & (1U << 30)) ? VexoHalSdTypeHCXC : VexoHalSdTypeSC;
    return VexoHalSdErrorNone;
}

uint32_t sd_init_card() {
    uint32_t cid[4] = {};
    uint32_t csd[4] = {};
    uint32_t error = vexo_hal_sd_cmd_send_cid(kSdmmc, cid);
    if (error != VexoHalSdErrorNone) return error;
    uint16_t rca = 0;
    Deadline deadline(kTransferStateTimeoutMs);
    while (rca == 0) {
        error = vexo_hal_sd_cmd_set_rel_add(kSdmmc, &rca);
        if (error != VexoHalSdErrorNone) return error;
        if (rca == 0 && deadline.expired()) return VexoHalSdErrorTimeout;
    }
    g_sd.card_rca = rca;
    error = vexo_hal_sd_cmd_send_csd(kSdmmc, g_sd.card_rca, csd);
    if (error == VexoHalSdErrorNone) error = decode_csd(csd);
    if (error != VexoHalSdErrorNone) return error;
    decode_cid(cid);
    return vexo_hal_sd_cmd_sel_desel(kSdmmc, g_sd.card_rca);
}

uint32_t sd_get_card_status() {
    alignas(4) uint8_t raw[64];
    uint32_t error = vexo_hal_sd_cmd_block_length(kSdmmc, 64);
    if (error == VexoHalSdErrorNone) error = vexo_hal_sd_cmd_app_command(kSdmmc, g_sd.card_rca);
    if (error == VexoHalSdErrorNone) error = read_register(
            [](SDMMC_TypeDef* sdmmc, uint32_t) { return vexo_hal_sd_cmd_status_register(sdmmc); }, 0, raw, sizeof raw, 6);
    const uint32_t restore = vexo_hal_sd_cmd_block_length(kSdmmc, kBlockSize);
    if (error == VexoHalSdErrorNone) error = restore;
    if (error != VexoHalSdErrorNone) return error;
    CardStatus& s = g_sd.status;
    s.data_bus_width = raw[0] >> 6;
    s.secured_mode = (raw[0] >> 5) & 1;
    s.card_type = static_cast<uint16_t>(raw[2] << 8 | raw[3]);
    s.protected_area_size = uint32_t{raw[4]} << 24 | raw[5] << 16 | raw[6] << 8 | raw[7];
    s.speed_class = raw[8];
    s.performance_move = raw[9];
    s.allocation_unit_size = raw[10] >> 4;
    s.erase_size = static_cast<uint16_t>(raw[11] << 8 | raw[12]);
    s.erase_timeout = raw[13] >> 2;
    s.erase_offset = raw[13] & 3;
    s.uhs_speed_grade = raw[14] >> 4;
    s.uhs_allocation_unit_size = raw[14] & 0xF;
    s.video_speed_class = raw[15];
    if (g_sd.info.type == VexoHalSdTypeHCXC) {
        g_sd.info.speed = (s.uhs_speed_grade != 0 || s.uhs_allocation_unit_size != 0) ? VexoHalSdSpeedUltraHigh
                                                                                      : VexoHalSdSpeedHigh;
    } else {
        g_sd.info.speed = VexoHalSdSpeedNormal;
    }
    return VexoHalSdErrorNone;
}

// SD_SPEC of the SCR the wide-bus step read.
uint32_t sd_wide_bus_enable(uint8_t* sd_spec) {
    uint32_t status = 0;
    uint32_t error = vexo_hal_sd_cmd_send_status(kSdmmc, g_sd.card_rca, &status);
    if (error != VexoHalSdErrorNone) return error;
    if (status & kCardLocked) {
        VEXO_LOG_E(kTag, "SD Card unlock failed");
        return VexoHalSdErrorLockUnlockFailed;
    }
    alignas(4) uint8_t scr[8];
    error = vexo_hal_sd_cmd_block_length(kSdmmc, 8);
    if (error == VexoHalSdErrorNone) error = vexo_hal_sd_cmd_app_command(kSdmmc, g_sd.card_rca);
    if (error == VexoHalSdErrorNone) error = read_register([](SDMMC_TypeDef* sdmmc, uint32_t) { return vexo_hal_sd_cmd_send_scr(sdmmc); }, 0,
                                                          scr, sizeof scr, 3);
    const uint32_t restore = vexo_hal_sd_cmd_block_length(kSdmmc, kBlockSize);
    if (error == VexoHalSdErrorNone) error = restore;
    if (error != VexoHalSdErrorNone) return error;
    *sd_spec = scr[0] & 0x0F;
    if ((scr[1] & 0x04) == 0) return VexoHalSdErrorRequestNotApplicable;
    error = vexo_hal_sd_cmd_app_command(kSdmmc, g_sd.card_rca);
    if (error == VexoHalSdErrorNone) error = vexo_hal_sd_cmd_bus_width(kSdmmc, 2);
    return error;
}

void sd_set_bus(uint32_t kernel_clock, uint32_t max_hz) {
    VexoHalSdCmdBusConfig config = {};
    config.wide_bus = 1;
    config.power_save = 1;
    config.hw_flow_control = 1;
    config.clock_div = clock_div_within(kernel_clock, max_hz);
    vexo_hal_sd_cmd_configure(kSdmmc, config);
}

// High speed, when the card has it: CMD6 asks (mode 0) whether function 1 of group 1 is
// there, then switches to it (mode 1), and only a card that reports the switch done gets
// the faster clock. Cards before version 1.10 (SCR SD_SPEC 0) know no CMD6.
bool sd_switch_high_speed(uint8_t sd_spec) {
    if (sd_spec == 0) return false;
    alignas(4) uint8_t status[64];
    uint32_t error = read_register(vexo_hal_sd_cmd_switch_function, kSwitchQueryHighSpeed, status, sizeof status, 6);
    if (error != VexoHalSdErrorNone || (status[13] & 0x02) == 0 || (status[16] & 0x0F) != 1) return false;
    error = read_register(vexo_hal_sd_cmd_switch_function, kSwitchSetHighSpeed, status, sizeof status, 6);
    return error == VexoHalSdErrorNone && (status[16] & 0x0F) == 1;
}

// 4-bit bus at default speed, then high speed when the card switches to it.
bool sd_config_wide_bus_operation(uint32_t kernel_clock, uint8_t sd_spec) {
    sd_set_bus(kernel_clock, kSdDefaultClockHz);
    if (sd_switch_high_speed(sd_spec)) sd_set_bus(kernel_clock, kSdHighSpeedClockHz);
    return vexo_hal_sd_cmd_block_length(kSdmmc, kBlockSize) == VexoHalSdErrorNone;
}

bool sdmmc_init_sdcard(uint32_t kernel_clock) {
    low_speed_start(kernel_clock);
    uint32_t error = sd_power_on();
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_power_on failed with error 0x%08x", static_cast<unsigned>(error));
        return false;
    }
    error = sd_init_card();
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_init_card failed with error 0x%08x", static_cast<unsigned>(error));
        VEXO_LOG_E(kTag, "sdmmc_init_card failed");
        return false;
    }
    error = vexo_hal_sd_cmd_block_length(kSdmmc, kBlockSize);
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "SDMMC_CmdBlockLength failed with error 0x%08x", static_cast<unsigned>(error));
        VEXO_LOG_E(kTag, "sdmmc_init_card failed");
        return false;
    }
    error = sd_get_card_status();
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_send_status_command failed with error 0x%08x", static_cast<unsigned>(error));
        VEXO_LOG_E(kTag, "sd_mmc_get_card_status failed");
        return false;
    }
    uint8_t sd_spec = 0;
    error = sd_wide_bus_enable(&sd_spec);
    if (error != VexoHalSdErrorNone) {
        VEXO_LOG_E(kTag, "sdmmc_wide_bus_enable failed with error 0x%08x", static_cast<unsigned>(error));
        VEXO_LOG_E(kTag, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    if (!sd_config_wide_bus_operation(kernel_clock, sd_spec)) {
        VEXO_LOG_E(kTag, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    if (!wait_for_transfer_state(kTransferStateTimeoutMs)) {
        VEXO_LOG_E(kTag, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

void peripheral_setup() {
    for (const GpioPin* pin : {&gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2, &gpio_sd_card_d3,
                               &gpio_sd_card_ck, &gpio_sd_card_cmd}) {
        vexo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12SDMMC1);
    }
    RCC->CCIPR2 |= RCC_CCIPR2_SDMMCSEL;
    vexo_hal_bus_enable(VexoHalBusSDMMC1);
}

// --- transfers ---------------------------------------------------------------------------------------
bool high_capacity() {
    return g_sd.info.type == VexoHalSdTypeHCXC || g_sd.info.type == VexoHalSdTypeMMCHighCapacity;
}

void sdmmc_irq_handler(void* context) {
    auto* dma = static_cast<SdMmcDmaContext*>(context);
    const uint32_t flags = kSdmmc->STA;
    if (flags & SDMMC_STA_DATAEND) {
        kSdmmc->ICR = SDMMC_ICR_DATAENDC;
        // The next block's interrupts come on only once its command has been answered
        // (start_dma): a thread held up after sending that command may find the block
        // already in, and this handler must not clear the response it has not yet seen.
        kSdmmc->MASK &= ~kDataInterrupts;
        if (dma->state != 0) {
            kSdmmc->DCTRL = 0;
            kSdmmc->IDMACTRL = 0;
            if (dma->state & kStateMultiple) {
                const bool read_to_card_end = (dma->state & kStateRead) && dma->end_block == g_sd.info.logical_block_count;
                const uint32_t error = read_to_card_end ? vexo_hal_sd_cmd_stop_read_at_card_end(kSdmmc)
                                                        : vexo_hal_sd_cmd_stop_transfer(kSdmmc);
                if (error != VexoHalSdErrorNone) {
                    dma->error = dma->error | error;
                    events_set(kEventError);
                }
            }
        }
        clear_flags();
        dma->state = 0;
        events_set(kEventComplete);
        return;
    }
    constexpr uint32_t kErrors = SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR;
    if (flags & kErrors) {
        if (flags & SDMMC_STA_DCRCFAIL) dma->error = dma->error | VexoHalSdErrorDataCrcFail;
        if (flags & SDMMC_STA_DTIMEOUT) dma->error = dma->error | VexoHalSdErrorDataTimeout;
        if (flags & SDMMC_STA_RXOVERR) dma->error = dma->error | VexoHalSdErrorRxOverrun;
        if (flags & SDMMC_STA_TXUNDERR) dma->error = dma->error | VexoHalSdErrorTxUnderrun;
        clear_flags();
        kSdmmc->MASK &= ~kDataInterrupts;
        dma->error = dma->error | vexo_hal_sd_cmd_stop_transfer(kSdmmc);
        if (dma->state != 0 && dma->error != 0) {
            kSdmmc->DCTRL = 0;
            kSdmmc->IDMACTRL = 0;
            dma->state = 0;
            events_set(kEventError);
        }
    }
}

bool start_dma(uint8_t* buffer, uint32_t address, uint32_t count, bool write) {
    if ((reinterpret_cast<uintptr_t>(buffer) & 3U) != 0) {
        vexo_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    }
    const uint32_t card_address = high_capacity() ? address : address * kBlockSize;
    const bool multiple = count > 1;
    g_dma.state = (multiple ? kStateMultiple : kStateSingle) | (write ? kStateWrite : kStateRead);
    g_dma.end_block = address + count;
    if (write) {
        g_dma.tx_buffer = buffer;
        g_dma.tx_size = count * kBlockSize;
    } else {
        g_dma.rx_buffer = buffer;
        g_dma.rx_size = count * kBlockSize;
    }
    vexo_hal_sd_cmd_config_data(kSdmmc, buffer, count * kBlockSize, 9, write);
    uint32_t error = 0;
    if (write) {
        error = multiple ? vexo_hal_sd_cmd_write_multi_block(kSdmmc, card_address)
                         : vexo_hal_sd_cmd_write_single_block(kSdmmc, card_address);
    } else {
        error = multiple ? vexo_hal_sd_cmd_read_multi_block(kSdmmc, card_address)
                         : vexo_hal_sd_cmd_read_single_block(kSdmmc, card_address);
    }
    if (error != VexoHalSdErrorNone) {
        if (write) {
            VEXO_LOG_E(kTag, "sdmmc_write_blocks_dma failed with error 0x%08x", static_cast<unsigned>(error));
        } else {
            VEXO_LOG_E(kTag, multiple ? "SDMMC_CmdReadMultiBlock failed with error 0x%08x"
                                      : "SDMMC_CmdReadSingleBlock failed with error 0x%08x",
                       static_cast<unsigned>(error));
        }
        g_dma.state = 0;
        clear_flags();
        return false;
    }
    kSdmmc->MASK |= SDMMC_MASK_DATAENDIE | SDMMC_MASK_DCRCFAILIE | SDMMC_MASK_DTIMEOUTIE |
                    (write ? SDMMC_MASK_TXUNDERRIE : SDMMC_MASK_RXOVERRIE);
    return true;
}

bool transfer(uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms, bool write) {
    if (count == 0) return true;
    if (uint64_t{address} + count > g_sd.info.logical_block_count) {
        VEXO_LOG_E(kTag, "Address out of range");
        return false;
    }
    kSdmmc->MASK &= ~kDataInterrupts;
    clear_flags();
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdSdMmc1, sdmmc_irq_handler, &g_dma);
    bool ok = true;
    while (ok && count > 0) {
        const bool bounce = (reinterpret_cast<uintptr_t>(buffer) & 3U) != 0;
        const uint32_t blocks = bounce ? 1 : count;
        uint8_t* data = bounce ? g_bounce : buffer;
        if (bounce && write) memcpy(g_bounce, buffer, kBlockSize);
        events_clear();
        g_dma.error = 0;
        if (!start_dma(data, address, blocks, write)) {
            VEXO_LOG_E(kTag,
                       write ? "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx"
                             : "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                       static_cast<unsigned long>(blocks), static_cast<unsigned long>(address));
            ok = false;
            break;
        }
        const uint32_t events = events_wait(timeout_ms);
        if (events == 0) {
            VEXO_LOG_E(kTag, "DMA operation timeout for %lu blocks at 0x%08lx", static_cast<unsigned long>(blocks),
                       static_cast<unsigned long>(address));
            ok = false;
            break;
        }
        if (events & kEventError) {
            VEXO_LOG_E(kTag, "DMA operation error 0x%08x for %lu blocks at 0x%08lx", static_cast<unsigned>(g_dma.error),
                       static_cast<unsigned long>(blocks), static_cast<unsigned long>(address));
            ok = false;
            break;
        }
        // A write is on the card only once it has programmed it; until then it takes no
        // other command.
        if (!wait_for_transfer_state(timeout_ms)) {
            VEXO_LOG_E(kTag, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                       static_cast<unsigned long>(blocks), static_cast<unsigned long>(address));
            ok = false;
            break;
        }
        if (bounce && !write) memcpy(buffer, g_bounce, kBlockSize);
        buffer += blocks * kBlockSize;
        address += blocks;
        count -= blocks;
    }
    if (!ok) {
        abandon_transfer();
        g_sd.card_alive = false;
    }
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdSdMmc1, nullptr, nullptr);
    return ok;
}

}  // namespace

extern "C" {

void vexo_hal_sdmmc_init(bool have_rtos) {
    // Called again, it keeps (or gives back) the flag it already has.
    if (have_rtos) {
        if (g_dma.event == nullptr) g_dma.event = vexo_event_flag_alloc();
    } else {
        if (g_dma.event != nullptr) vexo_event_flag_free(g_dma.event);
        g_dma.event = nullptr;
        g_dma.event_flags = 0;
    }
    g_sd.card_alive = false;
    VEXO_LOG_I(kTag, "Init OK");
}

bool vexo_hal_sdmmc_init_card(void) {
    g_sd.card_alive = false;
    peripheral_setup();
    // The board cannot switch the card's supply: give it its power-up time.
    vexo_hal_cortex_delay_us(135000);
    const uint32_t kernel_clock = vexo_hal_clock_get_freq(VexoHalClockHwSdMmc12);
    if (!sdmmc_init_mmc(kernel_clock)) {
        VEXO_LOG_E(kTag, "MMC init failed, trying SD card");
        if (!sdmmc_init_sdcard(kernel_clock)) {
            VEXO_LOG_E(kTag, "SD card init failed");
            return false;
        }
    }
    g_sd.card_alive = true;
    return true;
}

bool vexo_hal_sd_alive(void) { return g_sd.card_alive; }

bool vexo_hal_sdmmc_read_blocks(void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    return transfer(static_cast<uint8_t*>(buffer), address, count, timeout_ms, false);
}

bool vexo_hal_sdmmc_write_blocks(const void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    return transfer(static_cast<uint8_t*>(const_cast<void*>(buffer)), address, count, timeout_ms, true);
}

bool vexo_hal_sdmmc_get_card_info(VexoHalSdInfo* info) {
    vexo_check(info != nullptr);
    *info = g_sd.info;
    return true;
}

}  // extern "C"
