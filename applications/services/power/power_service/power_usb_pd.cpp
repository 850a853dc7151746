// USB Power Delivery sink on UCPD1: line detection, message reception and transmission
// by GPDMA, GoodCRC from the interrupt, capabilities, requests, hard resets.
#include "applications/services/power/power_service/power_usb_pd.h"

#include <stdlib.h>
#include <string.h>

#include "applications/services/power/power_service/power.h"
#include "applications/services/power/power_service/power_usb_pd_message.h"
#include "core/check.h"
#include "core/memmgr.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_mutex.h"
#include "core/vexo_record.h"
#include "core/vexo_semaphore.h"
#include "core/vexo_timer.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/vexo_hal_interrupt.h"

#define TAG "UsbPD"

namespace {

constexpr uint32_t kQueueDepth = 16;
constexpr uint32_t kCcPollMs = 500;
constexpr uint32_t kPpsKeepAliveMs = 10000;
constexpr uint32_t kDefaultVoltageMv = 5000;
// tReceive (0.9 to 1.1 ms) runs from the end of our message on the wire, in TIM6's
// microseconds: the kernel's 1 ms ticks cannot time it.
constexpr uint32_t kReceiveUs = 1000;
constexpr uint32_t kTimerClockHz = 160000000;  // TIM6's kernel clock (APB1 timers)
// The protocol's other timers, in kernel ticks (ms).
constexpr uint32_t kSenderResponseMs = 30;  // tSenderResponse
constexpr uint32_t kPsTransitionMs = 500;   // tPSTransition
constexpr uint32_t kSinkRequestMs = 100;    // tSinkRequest, after Wait
constexpr uint32_t kSinkWaitCapMs = 465;    // tTypeCSinkWaitCap (310 to 620 ms)
// After a hard reset the wait for capabilities begins once VBUS is back: the source
// takes it to 0 V and up again within tPSHardReset + tSrcRecover + tSrcTurnOn.
constexpr uint32_t kHardResetRecoveryMs = 35 + 1000 + 275;
constexpr uint8_t kHardResetCount = 2;      // nHardResetCount: then the Type-C current stays
constexpr uint8_t kRetryCount = 2;          // nRetryCount; revision 2.0: 3
constexpr uint8_t kRetryCountRev20 = 3;
// A sink draws at most pSnkStdby between Accept and PS_RDY.
constexpr uint32_t kStandbyPowerMw = 2500;
// A cable without Rp never raises a Type-C event: the first look waits this long at most.
constexpr uint32_t kTypeCEventWaitUs = 100000;

// Ordered sets the receiver listens for: SOP (bit 0) and Hard Reset (bit 3).
constexpr uint32_t kRxOrderedSets = 0x9;
constexpr uint8_t kOrderedSetSop = 0;

const GpioPin gpio_usb_cc1 = {GPIOA, 1U << 15};
const GpioPin gpio_usb_cc2 = {GPIOB, 1U << 15};

constexpr uint32_t kLineInterrupts =
    UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND | UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT;
constexpr uint32_t kDetectorsOff = UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;

}  // namespace

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
    PdEventIdGoodCrcTimeout = 8, /* a sent message's GoodCRC did not come */
    PdEventIdProtocolTimeout = 9, /* the wait of `protocol_wait` ended */
} PdEventId;

/* What the engine waits for after a message of its own (one at a time). */
typedef enum {
    PdWaitNone = 0,
    PdWaitResponse = 1,   /* Accept, Reject or Wait after our Request */
    PdWaitTransition = 2, /* PS_RDY after Accept */
    PdWaitSinkRequest = 3, /* the pause after Wait before the Request goes again */
    PdWaitSoftReset = 4,  /* Accept after our Soft_Reset */
    PdWaitCapabilities = 5, /* Source_Capabilities after attach or a hard reset */
} PdWait;

typedef struct {
    uint32_t event; /* PdEventId */
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_MESSAGE_SIZE_MAX];
            uint8_t size; /* bytes the receiver counted (saturated), so the length is checked */
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
        uint32_t timer_seq; /* the start of the timer that fired: older ones are stale */
    };
} PdMessage;
static_assert(sizeof(PdMessage) == 40, "queue entries are 40 bytes");

struct PowerUsbPd {
    VexoMessageQueue* message_queue;
    VexoTimer* cc_poll_timer;
    VexoTimer* pps_keep_alive_timer;
    VexoSemaphore* tx_idle_sem;
    VexoMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MESSAGE_SIZE_MAX];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
    // GoodCRC is sent from the interrupt, possibly while a thread fills tx_buf.
    uint8_t goodcrc_buf[PD_HEADER_SIZE];
    // The message in tx_buf until its GoodCRC names it: sent again when TIM6's tReceive,
    // started as it leaves the wire, ends first.
    bool tx_awaiting_goodcrc;
    bool tx_message_in_flight; /* the transmitter sends tx_buf (not a GoodCRC) */
    uint8_t tx_retries;
    uint8_t tx_type; /* of the message in tx_buf, data types with objects */
    uint8_t tx_objects;
    uint32_t tx_seq;
    // The protocol's waits after our messages.
    VexoTimer* protocol_timer;
    PdWait protocol_wait;
    uint32_t protocol_seq;
    uint8_t no_caps_hard_resets; /* sent since attach for want of capabilities */
    int8_t rx_last_msg_id; /* -1: none since attach or reset */
    uint32_t contract_mv;  /* VBUS as last reported */
};

namespace {

class CapsLock {
public:
    explicit CapsLock(PowerUsbPd* pd)
        : mutex_(pd->cap_mutex) {
        vexo_check(vexo_mutex_acquire(mutex_, VexoWaitForever) == VexoStatusOk);
    }
    ~CapsLock() { vexo_check(vexo_mutex_release(mutex_) == VexoStatusOk); }
    CapsLock(const CapsLock&) = delete;
    CapsLock& operator=(const CapsLock&) = delete;

private:
    VexoMutex* mutex_;
};

void post(PowerUsbPd* pd, const PdMessage& msg) {
    vexo_check(vexo_message_queue_put(pd->message_queue, &msg, VexoWaitForever) == VexoStatusOk);
}

// From the power thread, which alone empties the queue: waiting would never end, so a
// full queue (a source flooding it) drops the event.
void post_from_own_thread(PowerUsbPd* pd, const PdMessage& msg) {
    if(vexo_message_queue_put(pd->message_queue, &msg, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Queue full, event %u dropped", static_cast<unsigned>(msg.event));
    }
}

uint8_t cc_state_of(uint32_t sr, uint32_t pos) { return static_cast<uint8_t>((sr >> pos) & 3U); }

// Exactly one line with a non-zero state is the attachment; both or neither are none.
void select_line(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if(cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = cc1;
    } else if(cc1 == 0 && cc2 != 0) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

uint32_t passive_current_of(uint8_t level) {
    switch(level) {
    case 2: return 1500;
    case 3: return 3000;
    default: return 500;
    }
}

// --- UCPD peripheral and its channels --------------------------------------------------

void ucpd_rx_arm(PowerUsbPd* pd) {
    vexo_hal_dma_gpdma_channel_reset(pd->rx_dma_ch);
    vexo_hal_dma_gpdma_channel_start(pd->rx_dma_ch, pd->rx_msg.rx_done.data, PD_MESSAGE_SIZE_MAX);
}

uint32_t register_address(const volatile void* reg) {
    return kestrum_dma_address(const_cast<const void*>(reg), sizeof(uint32_t));
}

void ucpd_dma_init(PowerUsbPd* pd) {
    vexo_check(vexo_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch) && pd->rx_dma_ch != 0);
    vexo_check(vexo_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch) && pd->tx_dma_ch != 0);
    vexo_hal_dma_gpdma_channel_config(pd->rx_dma_ch, VexoHalDmaDirectionPeripheralToMemory, UCPD1_DMA_REQUEST_RX,
                                      register_address(&UCPD1->RXDR));
    vexo_hal_dma_gpdma_channel_config(pd->tx_dma_ch, VexoHalDmaDirectionMemoryToPeripheral, UCPD1_DMA_REQUEST_TX,
                                      register_address(&UCPD1->TXDR));
}

void ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* buf, uint8_t len) {
    if(ord_set != kOrderedSetSop) vexo_crash("UCPD: unsupported ordered set");
    // The interrupt's GoodCRC may program the same channel: one at a time.
    vexo::CriticalSection critical;
    pd->tx_ord_set = ord_set;
    vexo_hal_dma_gpdma_channel_reset(pd->tx_dma_ch);
    vexo_hal_dma_gpdma_channel_start(pd->tx_dma_ch, buf, len);
    UCPD1->TX_ORDSETR = UCPD_TX_ORDSETR_SOP;
    UCPD1->TX_PAYSZR = len;
    UCPD1->CR |= UCPD_CR_TXSEND;
}

void ucpd_phy_rx_enable(bool enable) {
    if(enable) {
        UCPD1->CR |= UCPD_CR_PHYRXEN;
    } else {
        UCPD1->CR &= ~UCPD_CR_PHYRXEN;
    }
}

void ucpd_irq_handler(void* context);
void pd_receive_timer_irq_handler(void* context);

// --- tReceive on TIM6: one pulse of kReceiveUs ------------------------------------------

void receive_timer_init(PowerUsbPd* pd) {
    vexo_hal_bus_enable(VexoHalBusTIM6);
    TIM6->CR1 = TIM_CR1_OPM | TIM_CR1_URS;  // UG loads the prescaler without an interrupt
    TIM6->PSC = kTimerClockHz / 1000000U - 1U;
    TIM6->ARR = kReceiveUs - 1U;
    TIM6->EGR = TIM_EGR_UG;
    TIM6->SR = ~TIM_SR_UIF;
    TIM6->DIER = TIM_DIER_UIE;
    vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdTIM6, VexoHalInterruptPriorityHighest,
                                  pd_receive_timer_irq_handler, pd);
}

void receive_timer_start() {
    TIM6->CR1 &= ~TIM_CR1_CEN;
    TIM6->CNT = 0;
    TIM6->SR = ~TIM_SR_UIF;
    TIM6->CR1 |= TIM_CR1_CEN;
}

void receive_timer_stop() {
    TIM6->CR1 &= ~TIM_CR1_CEN;
    TIM6->SR = ~TIM_SR_UIF;
}

// From the interrupt: the transmitter is done with what it sent (or lost it). For our own
// message, tReceive begins.
void pd_on_transmitted(PowerUsbPd* pd) {
    if(pd->tx_message_in_flight) {
        pd->tx_message_in_flight = false;
        if(pd->tx_awaiting_goodcrc) receive_timer_start();
    }
    (void)vexo_semaphore_release(pd->tx_idle_sem);
}

void ucpd_init(PowerUsbPd* pd) {
    vexo_hal_gpio_init_simple(&gpio_usb_cc1, GpioModeAnalog);
    vexo_hal_gpio_init_simple(&gpio_usb_cc2, GpioModeAnalog);
    vexo_hal_bus_enable(VexoHalBusUCPD1);
    vexo_hal_bus_enable(VexoHalBusCRC);

    UCPD1->CFG1 &= ~UCPD_CFG1_UCPDEN;
    UCPD1->CFG1 = (1UL << UCPD_CFG1_PSC_UCPDCLK_Pos) | (9UL << UCPD_CFG1_TRANSWIN_Pos) |
                  (14UL << UCPD_CFG1_IFRGAP_Pos) | (13UL << UCPD_CFG1_HBITCLKDIV_Pos);
    UCPD1->CR &= ~UCPD_CR_FRSRXEN;
    ucpd_dma_init(pd);
    receive_timer_init(pd);
    UCPD1->IMR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2 | UCPD_SR_RXHRSTDET;
    UCPD1->CFG1 |= kRxOrderedSets << UCPD_CFG1_RXORDSETEN_Pos;
    PWR->UCPDR |= PWR_UCPDR_UCPD_DBDIS;
    UCPD1->CFG1 |= UCPD_CFG1_UCPDEN;
    UCPD1->CR = (UCPD1->CR & ~(UCPD_CR_CCENABLE_Msk | UCPD_CR_ANASUBMODE_Msk)) | UCPD_CR_CCENABLE_Msk |
                UCPD_CR_ANAMODE | (1UL << UCPD_CR_ANASUBMODE_Pos);
    UCPD1->CFG1 |= UCPD_CFG1_RXDMAEN | UCPD_CFG1_TXDMAEN;
    const VexoHalCortexTimer deadline = vexo_hal_cortex_timer_get(kTypeCEventWaitUs);
    while(!(UCPD1->SR & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) && !vexo_hal_cortex_timer_is_expired(deadline)) {
    }
    UCPD1->ICR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
    vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdUCPD1, VexoHalInterruptPriorityHighest, ucpd_irq_handler, pd);
}

// --- sending -----------------------------------------------------------------------------

PdHeaderSop0 sink_header(PowerUsbPd* pd, uint8_t type, uint8_t objects) {
    PdHeaderSop0 header = {};
    header.msg_type = type;
    header.revision = pd->src_rev_id;
    header.msg_id = pd->tx_msg_id;
    header.nb_objects = objects;
    return header;
}

void pd_transmit_tx_buf(PowerUsbPd* pd) {
    vexo_check(vexo_semaphore_acquire(pd->tx_idle_sem, VexoWaitForever) == VexoStatusOk);
    {
        vexo::CriticalSection critical;
        pd->tx_awaiting_goodcrc = true;
        pd->tx_message_in_flight = true;
        ++pd->tx_seq;
    }
    ucpd_transmit(pd, kOrderedSetSop, pd->tx_buf, pd->tx_len);
}

// A message with the next id; it keeps that id through its retries.
void pd_send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    const PdHeaderSop0 header = sink_header(pd, type, count);
    pd->tx_len = static_cast<uint8_t>(pd_message_write(pd->tx_buf, &header, objects, count));
    pd->tx_type = type;
    pd->tx_objects = count;
    pd->tx_retries = 0;
    pd_transmit_tx_buf(pd);
}

void pd_wait_start(PowerUsbPd* pd, PdWait wait, uint32_t ms) {
    pd->protocol_wait = wait;
    ++pd->protocol_seq;
    vexo_check(vexo_timer_start(pd->protocol_timer, ms) == VexoStatusOk);
}

void pd_wait_stop(PowerUsbPd* pd) {
    pd->protocol_wait = PdWaitNone;
    ++pd->protocol_seq;
    vexo_timer_stop(pd->protocol_timer);
}

void pd_send_request_fixed(PowerUsbPd* pd, uint8_t cap_id, uint32_t current) {
    vexo_timer_stop(pd->pps_keep_alive_timer);
    pd->pps_keep_alive = false;
    const uint32_t object = pd_request_fixed_object(cap_id, current);
    pd_send(pd, PdDataRequest, &object, 1);
}

void pd_send_request_pps(PowerUsbPd* pd, uint8_t cap_id, uint32_t voltage, uint32_t current) {
    const uint32_t object = pd_request_pps_object(cap_id, voltage, current);
    pd_send(pd, PdDataRequest, &object, 1);
    vexo_check(vexo_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == VexoStatusOk);
}

void pd_send_sink_caps(PowerUsbPd* pd) {
    const uint32_t objects[] = {PD_SINK_CAPABILITY_5V, PD_SINK_CAPABILITY_9V};
    pd_send(pd, PdDataSinkCapabilities, objects, 2);
}

// Revision 2.0 has no Not_Supported: such a source gets Reject.
void pd_send_not_supported(PowerUsbPd* pd) {
    pd_send(pd, pd->src_rev_id == PdRevision30 ? PdControlNotSupported : PdControlReject, nullptr, 0);
}

void pd_send_soft_reset(PowerUsbPd* pd) {
    pd->tx_msg_id = 0;
    pd->rx_last_msg_id = -1;
    pd_send(pd, PdControlSoftReset, nullptr, 0);
}

void pd_send_goodcrc(PowerUsbPd* pd, uint8_t msg_id) {
    // Taken: the transmitter was free, what it sends now is this GoodCRC.
    if(vexo_semaphore_acquire(pd->tx_idle_sem, 0) == VexoStatusOk) pd->tx_message_in_flight = false;
    PdHeaderSop0 header = {};
    header.msg_type = PdControlGoodCrc;
    header.revision = pd->src_rev_id;
    header.msg_id = msg_id;
    pd_message_write(pd->goodcrc_buf, &header, nullptr, 0);
    ucpd_transmit(pd, kOrderedSetSop, pd->goodcrc_buf, PD_HEADER_SIZE);
}

bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    CapsLock lock(pd);
    const int chosen = pd_capability_choose(&pd->caps, voltage, current);
    if(chosen < 0) return false;
    const PowerUsbPdCapabilityEntry& entry = pd->caps.cap[chosen];
    if(current == 0) current = entry.current_max;
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = entry.pdo_id;
    if(entry.is_fixed) {
        VEXO_LOG_D(TAG, "Request fixed cap %u", entry.pdo_id);
        pd_send_request_fixed(pd, entry.pdo_id, current);
    } else {
        VEXO_LOG_D(TAG, "Request PPS cap %u", entry.pdo_id);
        pd_send_request_pps(pd, entry.pdo_id, voltage, current);
    }
    return true;
}

// --- line state ----------------------------------------------------------------------------

void pd_set_line_receiver(PowerUsbPd* pd, bool on) {
    if(on) {
        ucpd_rx_arm(pd);
        UCPD1->IMR |= kLineInterrupts;
    } else {
        ucpd_phy_rx_enable(false);
        vexo_hal_dma_gpdma_channel_reset(pd->rx_dma_ch);
        UCPD1->IMR &= ~kLineInterrupts;
    }
}

void power_usb_pd_report(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    pd->contract_mv = voltage_mv;
    Power* power = static_cast<Power*>(vexo_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    vexo_record_close(RECORD_POWER);
}

// Between Accept and PS_RDY the sink takes no more than the standby power, at the higher
// of the two voltages.
void power_usb_pd_report_standby(PowerUsbPd* pd) {
    const uint32_t voltage = pd->req_voltage > pd->contract_mv ? pd->req_voltage : pd->contract_mv;
    const uint32_t current = kStandbyPowerMw * 1000U / (voltage > 0 ? voltage : kDefaultVoltageMv);
    Power* power = static_cast<Power*>(vexo_record_open(RECORD_POWER));
    power_on_usb_pd_standby(power, current);
    vexo_record_close(RECORD_POWER);
}

void pd_report_passive(PowerUsbPd* pd, uint8_t line, uint32_t passive_current) {
    {
        CapsLock lock(pd);
        pd->caps.cc_line = line;
        pd->caps.passive_mode_current = passive_current;
        pd->caps.cap_number = 0;
        pd->caps.cap_id_current = 0;
    }
    power_usb_pd_report(pd, kDefaultVoltageMv, passive_current);
}

// Counters, stored id and the waits start afresh (attach, detach, resets).
void pd_protocol_reset(PowerUsbPd* pd) {
    pd->tx_msg_id = 0;
    pd->rx_last_msg_id = -1;
    pd->tx_awaiting_goodcrc = false;
    ++pd->tx_seq;
    receive_timer_stop();
    pd_wait_stop(pd);
}

void pd_pps_keep_alive_end(PowerUsbPd* pd) {
    pd->pps_keep_alive = false;
    vexo_timer_stop(pd->pps_keep_alive_timer);
}

void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive_current = 500;
    pd_protocol_reset(pd);
    pd_pps_keep_alive_end(pd);
    if(pd->cc_line != 0) {
        if(pd->cc_line == 2) {
            UCPD1->CR |= UCPD_CR_PHYCCSEL;
        } else {
            UCPD1->CR &= ~UCPD_CR_PHYCCSEL;
        }
        pd->tx_msg_id = 0;
        pd->src_rev_id = PdRevision30;
        pd->no_caps_hard_resets = 0;
        pd_set_line_receiver(pd, true);
        pd_wait_start(pd, PdWaitCapabilities, kSinkWaitCapMs);
        passive_current = passive_current_of(pd->cc_line_level);
    } else {
        pd_set_line_receiver(pd, false);
    }
    pd_report_passive(pd, pd->cc_line, passive_current);
}

void pd_fallback(PowerUsbPd* pd) {
    pd_set_line_receiver(pd, false);
    pd_report_passive(pd, pd->cc_line, passive_current_of(pd->cc_line_level));
}

void pd_reset_source(PowerUsbPd* pd) {
    const uint32_t sr = UCPD1->SR;
    select_line(cc_state_of(sr, UCPD_SR_TYPEC_VSTATE_CC1_Pos), cc_state_of(sr, UCPD_SR_TYPEC_VSTATE_CC2_Pos),
                &pd->cc_line, &pd->cc_line_level);
    pd->cc_irq_last = static_cast<uint8_t>(cc_state_of(sr, UCPD_SR_TYPEC_VSTATE_CC1_Pos) |
                                           cc_state_of(sr, UCPD_SR_TYPEC_VSTATE_CC2_Pos) << 2);
    pd_cc_line_change(pd);
    if(pd->cc_line != 0) {
        // The source restarts its advertisement for a sink that has just started listening.
        UCPD1->CR |= UCPD_CR_TXHRST;
        ucpd_phy_rx_enable(true);
        pd_wait_start(pd, PdWaitCapabilities, kHardResetRecoveryMs + kSinkWaitCapMs);
    }
}

// --- received messages ---------------------------------------------------------------------

bool pd_msg_parse_capabilities(PowerUsbPd* pd, const uint32_t* objects, size_t count) {
    if(count == 0) return false;
    CapsLock lock(pd);
    return pd_capabilities_parse(objects, count, &pd->caps);
}

void pd_send_hard_reset(PowerUsbPd* pd);

// Our message arrived: its id is used, and what it asked for is awaited.
void pd_on_goodcrc(PowerUsbPd* pd, uint8_t msg_id) {
    if(!pd->tx_awaiting_goodcrc || msg_id != pd->tx_msg_id) return;
    pd->tx_awaiting_goodcrc = false;
    ++pd->tx_seq;
    receive_timer_stop();
    pd->tx_msg_id = static_cast<uint8_t>((pd->tx_msg_id + 1U) % 8U);
    if(pd->tx_type == PdDataRequest && pd->tx_objects == 1) {
        pd_wait_start(pd, PdWaitResponse, kSenderResponseMs);
    } else if(pd->tx_type == PdControlSoftReset && pd->tx_objects == 0) {
        pd_wait_start(pd, PdWaitSoftReset, kSenderResponseMs);
    }
}

void pd_on_accept(PowerUsbPd* pd) {
    if(pd->protocol_wait == PdWaitSoftReset) {
        // The source starts again with its capabilities.
        pd_wait_start(pd, PdWaitCapabilities, kSinkWaitCapMs);
        return;
    }
    if(pd->protocol_wait != PdWaitResponse) return;
    {
        CapsLock lock(pd);
        pd->caps.cap_id_current = pd->req_cap_id;
    }
    pd_wait_start(pd, PdWaitTransition, kPsTransitionMs);
    if(!pd->pps_keep_alive) power_usb_pd_report_standby(pd);
}

void pd_on_ps_rdy(PowerUsbPd* pd) {
    if(pd->protocol_wait != PdWaitTransition) return;
    pd_wait_stop(pd);
    if(pd->pps_keep_alive) {
        pd->pps_keep_alive = false;  // the keep-alive was answered, nothing changed
    } else {
        power_usb_pd_report(pd, pd->req_voltage, pd->req_current);
    }
}

// Reject keeps the contract we have; Wait asks again after tSinkRequest. Either way an
// outstanding keep-alive is over.
void pd_on_reject_or_wait(PowerUsbPd* pd, bool wait) {
    if(pd->protocol_wait != PdWaitResponse) return;
    pd_pps_keep_alive_end(pd);
    if(wait) {
        VEXO_LOG_I(TAG, "Request must wait");
        pd_wait_start(pd, PdWaitSinkRequest, kSinkRequestMs);
    } else {
        VEXO_LOG_I(TAG, "Request rejected");
        pd_wait_stop(pd);
    }
}

void pd_on_soft_reset(PowerUsbPd* pd) {
    VEXO_LOG_I(TAG, "Soft reset");
    pd_protocol_reset(pd);
    pd_send(pd, PdControlAccept, nullptr, 0);
    pd_wait_start(pd, PdWaitCapabilities, kSinkWaitCapMs);
}

void pd_msg_parse_control(PowerUsbPd* pd, const PdHeaderSop0& header) {
    switch(header.msg_type) {
    case PdControlGoodCrc: pd_on_goodcrc(pd, header.msg_id); break;
    case PdControlAccept: pd_on_accept(pd); break;
    case PdControlReject: pd_on_reject_or_wait(pd, false); break;
    case PdControlWait: pd_on_reject_or_wait(pd, true); break;
    case PdControlPsRdy: pd_on_ps_rdy(pd); break;
    case PdControlPing: break;  // informational, no answer
    case PdControlSoftReset: pd_on_soft_reset(pd); break;
    case PdControlGetSinkCap: pd_send_sink_caps(pd); break;
    default:
        pd_send_not_supported(pd);
        VEXO_LOG_W(TAG, "Unsupported control msg %u", header.msg_type);
        break;
    }
}

// A message with the id of the one before (its GoodCRC was lost, so the source sent it
// again) was acknowledged and is not acted on twice. Soft_Reset always counts.
bool pd_msg_is_repeat(PowerUsbPd* pd, const PdHeaderSop0& header) {
    const bool control = header.nb_objects == 0 && !header.extended;
    if(control && header.msg_type == PdControlGoodCrc) return false;
    if(!(control && header.msg_type == PdControlSoftReset) && header.msg_id == pd->rx_last_msg_id) return true;
    pd->rx_last_msg_id = static_cast<int8_t>(header.msg_id);
    return false;
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data, size_t size) {
    PdHeaderSop0 header;
    uint32_t objects[PD_OBJECTS_MAX];
    if(!pd_message_read(data, size, &header, objects)) {
        VEXO_LOG_W(TAG, "Bad message length %u", static_cast<unsigned>(size));
        return;
    }
    if(!header.power_role || !header.data_role) return;
    if(pd_msg_is_repeat(pd, header)) {
        VEXO_LOG_D(TAG, "Repeated message %u dropped", header.msg_id);
        return;
    }
    if(header.extended) {
        pd_send_not_supported(pd);
        VEXO_LOG_W(TAG, "Unsupported ext msg %u", header.msg_type);
    } else if(header.nb_objects == 0) {
        pd_msg_parse_control(pd, header);
    } else if(header.msg_type == PdDataSourceCapabilities) {
        if(pd_msg_parse_capabilities(pd, objects, header.nb_objects)) {
            // New capabilities end whatever negotiation was under way.
            pd_wait_stop(pd);
            pd->no_caps_hard_resets = 0;
            (void)pd_send_request(pd, kDefaultVoltageMv, 0);
        }
    } else {
        pd_send_not_supported(pd);
        VEXO_LOG_W(TAG, "Unsupported data msg %u", header.msg_type);
    }
}

// --- interrupt and timers --------------------------------------------------------------------

void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t sr = UCPD1->SR;
    if(sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) {
        UCPD1->ICR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
        const uint32_t states = UCPD1->SR;
        const uint8_t cc1 = cc_state_of(states, UCPD_SR_TYPEC_VSTATE_CC1_Pos);
        const uint8_t cc2 = cc_state_of(states, UCPD_SR_TYPEC_VSTATE_CC2_Pos);
        UCPD1->CR |= kDetectorsOff;
        const uint8_t pair = static_cast<uint8_t>(cc1 | cc2 << 2);
        if(pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            (void)vexo_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if(sr & UCPD_SR_TXMSGSENT) {
        UCPD1->ICR = UCPD_SR_TXMSGSENT;
        pd_on_transmitted(pd);
    }
    if(sr & (UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT)) {
        // The line was busy or the bytes did not come: the message is lost, and the
        // transmitter is free again (a source that needed it repeats its own message;
        // ours goes again when tReceive ends without GoodCRC).
        UCPD1->ICR = UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT | UCPD_SR_TXUND;
        pd_on_transmitted(pd);
    }
    if(sr & UCPD_SR_RXORDDET) {
        UCPD1->ICR = UCPD_SR_RXORDDET;
        pd->rx_irq_ord_set = static_cast<uint8_t>(UCPD1->RX_ORDSETR & UCPD_RX_ORDSETR_RXORDSET_Msk);
    }
    if(sr & UCPD_SR_RXMSGEND) {
        UCPD1->ICR = UCPD_SR_RXMSGEND;
        vexo_hal_dma_gpdma_channel_reset(pd->rx_dma_ch);
        if(sr & UCPD_SR_RXOVR) UCPD1->ICR = UCPD_SR_RXOVR;
        if(sr & UCPD_SR_RXERR) {
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            (void)vexo_message_queue_put(pd->message_queue, &msg, 0);
        } else {
            const uint32_t size = UCPD1->RX_PAYSZR & UCPD_RX_PAYSZR_RXPAYSZ_Msk;
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            pd->rx_msg.rx_done.size = static_cast<uint8_t>(size > 0xFFU ? 0xFFU : size);
            const bool posted = vexo_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == VexoStatusOk;
            if(posted && pd->rx_irq_ord_set == kOrderedSetSop && size >= PD_HEADER_SIZE) {
                const PdHeaderSop0 header =
                    pd_header_decode(static_cast<uint16_t>(pd->rx_msg.rx_done.data[0] | pd->rx_msg.rx_done.data[1] << 8));
                if(header.power_role && header.data_role) pd->src_rev_id = header.revision;
                if(pd_header_needs_goodcrc(&header)) pd_send_goodcrc(pd, header.msg_id);
            }
        }
        ucpd_rx_arm(pd);
    }
    if(sr & UCPD_SR_RXHRSTDET) {
        UCPD1->ICR = UCPD_SR_RXHRSTDET;
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        (void)vexo_message_queue_put(pd->message_queue, &msg, 0);
    }
}

void pd_timer_post(void* context, PdEventId event) {
    vexo_check(context != nullptr);
    PdMessage msg = {};
    msg.event = event;
    post(static_cast<PowerUsbPd*>(context), msg);
}

void pd_cc_poll_callback(void* context) { pd_timer_post(context, PdEventIdCCPoll); }

// tReceive is over (TIM6's update): our message had no GoodCRC in time.
void pd_receive_timer_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    if(!(TIM6->SR & TIM_SR_UIF)) return;
    TIM6->SR = ~TIM_SR_UIF;
    PdMessage msg = {};
    msg.event = PdEventIdGoodCrcTimeout;
    msg.timer_seq = pd->tx_seq;
    // A full queue (a source flooding it) must not lose the retry: ask again shortly.
    if(vexo_message_queue_put(pd->message_queue, &msg, 0) != VexoStatusOk) receive_timer_start();
}

void pd_protocol_timer_callback(void* context) {
    vexo_check(context != nullptr);
    PdMessage msg = {};
    msg.event = PdEventIdProtocolTimeout;
    msg.timer_seq = static_cast<PowerUsbPd*>(context)->protocol_seq;
    post(static_cast<PowerUsbPd*>(context), msg);
}
void pd_pps_keep_alive_callback(void* context) { pd_timer_post(context, PdEventIdPpsKeepAlive); }

// --- events on the power thread ----------------------------------------------------------------

void pd_on_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0;
    uint8_t level = 0;
    select_line(cc1, cc2, &line, &level);
    if(line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    VEXO_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd->req_voltage = kDefaultVoltageMv;
    pd->req_current = 0;
    pd_cc_line_change(pd);
    if(line != 0) ucpd_phy_rx_enable(true);
}

// Both ends back to their defaults: no contract, the Type-C current until a new one.
void pd_on_hard_reset(PowerUsbPd* pd) {
    pd->req_voltage = kDefaultVoltageMv;
    pd->req_current = 0;
    pd_pps_keep_alive_end(pd);
    pd_protocol_reset(pd);
    VEXO_LOG_W(TAG, "HRST");
    if(++pd->hrst_count > 2) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        VEXO_LOG_W(TAG, "Fallback to passive mode");
    } else {
        pd_report_passive(pd, pd->cc_line, passive_current_of(pd->cc_line_level));
        pd_wait_start(pd, PdWaitCapabilities, kHardResetRecoveryMs + kSinkWaitCapMs);
    }
}

void pd_send_hard_reset(PowerUsbPd* pd) {
    VEXO_LOG_W(TAG, "Sending HRST");
    UCPD1->CR |= UCPD_CR_TXHRST;
    pd_on_hard_reset(pd);
}

void pd_on_goodcrc_timeout(PowerUsbPd* pd, uint32_t seq) {
    if(seq != pd->tx_seq || !pd->tx_awaiting_goodcrc) return;
    const uint8_t retries = pd->src_rev_id == PdRevision30 ? kRetryCount : kRetryCountRev20;
    if(pd->tx_retries < retries) {
        ++pd->tx_retries;
        pd_transmit_tx_buf(pd);
        return;
    }
    pd->tx_awaiting_goodcrc = false;
    VEXO_LOG_W(TAG, "No GoodCRC for message %u", pd->tx_msg_id);
    // A message that cannot be delivered is a protocol error: soft reset, and when that
    // cannot be delivered either, hard reset.
    if(pd->tx_type == PdControlSoftReset && pd->tx_objects == 0) {
        pd_send_hard_reset(pd);
    } else {
        pd_send_soft_reset(pd);
    }
}

void pd_on_protocol_timeout(PowerUsbPd* pd, uint32_t seq) {
    if(seq != pd->protocol_seq) return;
    const PdWait wait = pd->protocol_wait;
    pd->protocol_wait = PdWaitNone;
    switch(wait) {
    case PdWaitResponse:
        VEXO_LOG_W(TAG, "No answer to Request");
        pd_send_hard_reset(pd);
        break;
    case PdWaitTransition:
        VEXO_LOG_W(TAG, "No PS_RDY");
        pd_send_hard_reset(pd);
        break;
    case PdWaitSoftReset:
        VEXO_LOG_W(TAG, "No answer to Soft_Reset");
        pd_send_hard_reset(pd);
        break;
    case PdWaitSinkRequest: (void)pd_send_request(pd, pd->req_voltage, pd->req_current); break;
    case PdWaitCapabilities:
        // A source that never offers gets up to nHardResetCount hard resets; then the
        // Type-C current stays (the receiver stays on for a late offer).
        if(pd->no_caps_hard_resets < kHardResetCount) {
            ++pd->no_caps_hard_resets;
            VEXO_LOG_W(TAG, "No source capabilities");
            pd_send_hard_reset(pd);
        } else {
            VEXO_LOG_W(TAG, "No source capabilities, staying at %lu mA",
                       static_cast<unsigned long>(passive_current_of(pd->cc_line_level)));
        }
        break;
    case PdWaitNone: break;
    }
}

void pd_on_start(PowerUsbPd* pd) {
    vexo_check(!pd->started);
    ucpd_init(pd);
    pd_reset_source(pd);
    UCPD1->CR |= kDetectorsOff;
    vexo_check(vexo_timer_start(pd->cc_poll_timer, kCcPollMs) == VexoStatusOk);
    pd->req_voltage = kDefaultVoltageMv;
    pd->req_current = 0;
    pd->started = true;
}

}  // namespace

extern "C" {

PowerUsbPd* power_usb_pd_alloc(VexoMessageQueue** pd_queue) {
    vexo_check(pd_queue != nullptr);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(malloc(sizeof(PowerUsbPd)));
    pd->message_queue = vexo_message_queue_alloc(kQueueDepth, sizeof(PdMessage));
    pd->cc_poll_timer = vexo_timer_alloc(pd_cc_poll_callback, VexoTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = vexo_timer_alloc(pd_pps_keep_alive_callback, VexoTimerTypeOnce, pd);
    pd->tx_idle_sem = vexo_semaphore_alloc(1, 1);
    pd->cap_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    pd->protocol_timer = vexo_timer_alloc(pd_protocol_timer_callback, VexoTimerTypeOnce, pd);
    pd->rx_last_msg_id = -1;
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_msg_handler(void* object, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    vexo_check(pd != nullptr && object == pd->message_queue);
    PdMessage msg;
    vexo_check(vexo_message_queue_get(pd->message_queue, &msg, 0) == VexoStatusOk);
    switch(msg.event) {
    case PdEventIdCCState: pd_on_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2); break;
    case PdEventIdRxDone:
        if(pd->cc_line == 0) break;
        if(msg.rx_done.ord_set_type != kOrderedSetSop) {
            VEXO_LOG_W(TAG, "Unknown Ordered Set type %u", msg.rx_done.ord_set_type);
        } else {
            pd_msg_parse_sop0(pd, msg.rx_done.data, msg.rx_done.size);
        }
        break;
    case PdEventIdRxError: VEXO_LOG_W(TAG, "Rx error"); break;
    case PdEventIdHrst: pd_on_hard_reset(pd); break;
    case PdEventIdCCPoll: UCPD1->CR &= ~kDetectorsOff; break;
    case PdEventIdStart: pd_on_start(pd); break;
    case PdEventIdRequest: (void)pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma); break;
    case PdEventIdPpsKeepAlive:
        pd->pps_keep_alive = true;
        (void)pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    case PdEventIdGoodCrcTimeout: pd_on_goodcrc_timeout(pd, msg.timer_seq); break;
    case PdEventIdProtocolTimeout: pd_on_protocol_timeout(pd, msg.timer_seq); break;
    default: vexo_crash("UsbPD: unknown event");
    }
}

void power_usb_pd_start(PowerUsbPd* usb_pd) {
    vexo_check(usb_pd != nullptr);
    PdMessage msg = {};
    msg.event = PdEventIdStart;
    post_from_own_thread(usb_pd, msg);
}

void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t voltage_mv, uint32_t current_ma) {
    vexo_check(usb_pd != nullptr);
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    post_from_own_thread(usb_pd, msg);
}

void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* caps) {
    vexo_check(usb_pd != nullptr && caps != nullptr);
    CapsLock lock(usb_pd);
    *caps = usb_pd->caps;
}

}  // extern "C"
