// Serial driver on the chip's USART/UART ports.
#include "hal/vexo_hal_serial.h"

#include <stdlib.h>

#include <array>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_thread.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/vexo_hal_interrupt.h"

namespace {

// Fixed wiring of one port. A null pin means the port has no pin routed in this table, and pin_set
// then skips it. RTS and CTS are both present only for USART1, so flow control has effect only
// there.
struct VexoHalSerialResources {
    USART_TypeDef* periph;
    GpioAltFn alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    VexoHalInterruptId interrupt;
    uint8_t dma_tx_request;
    uint8_t dma_rx_request;
};

const GpioPin usart1_tx = {GPIOB, 1U << 6};
const GpioPin usart1_rx = {GPIOB, 1U << 7};
const GpioPin usart1_rts = {GPIOB, 1U << 3};
const GpioPin usart1_cts = {GPIOB, 1U << 4};
const GpioPin usart2_tx = {GPIOA, 1U << 2};
const GpioPin usart2_rx = {GPIOA, 1U << 3};
const GpioPin usart6_tx = {GPIOC, 1U << 3};
const GpioPin usart6_rx = {GPIOC, 1U << 2};

// Indexed by VexoHalSerialId, so the rows must stay in the enum's order. resources_of relies on
// this when it returns serial_resources[handle->id].
const VexoHalSerialResources serial_resources[VexoHalSerialIdMax] = {
    {USART1, GpioAltFn7USART1, &usart1_tx, &usart1_rx, &usart1_rts, &usart1_cts, VexoHalInterruptIdUsart1, 25, 24},
    {USART2, GpioAltFn7USART2, &usart2_tx, &usart2_rx, nullptr, nullptr, VexoHalInterruptIdUsart2, 27, 26},
    {USART3, GpioAltFn7USART3, nullptr, nullptr, nullptr, nullptr, VexoHalInterruptIdUsart3, 29, 28},
    {UART4, GpioAltFn8UART4, nullptr, nullptr, nullptr, nullptr, VexoHalInterruptIdUart4, 31, 30},
    {UART5, GpioAltFn8UART5, nullptr, nullptr, nullptr, nullptr, VexoHalInterruptIdUart5, 33, 32},
    {USART6, GpioAltFn7USART6, &usart6_tx, &usart6_rx, nullptr, nullptr, VexoHalInterruptIdUsart6, 122, 121},
};

// Per-port runtime state, allocated by vexo_hal_serial_init and freed by vexo_hal_serial_deinit.
// The interrupt handlers find it through serial_state, using the handle they were registered with.
struct VexoHalSerial {
    VexoHalSerialHandle* handle;
    USART_TypeDef* periph_ptr;
    VexoHalSerialRxCallback rx_callback;
    VexoHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
    bool async_rx;
};

// A non-null entry is what marks a port as initialized. vexo_hal_serial_check crashes on a null
// entry, so every public call except init requires init to have run first.
VexoHalSerial* serial_state[VexoHalSerialIdMax];

constexpr uint32_t kBaudMin = 10;
constexpr uint32_t kBaudMax = 20000000;
// Rates above this switch the port to 8-times oversampling. Rates at or below it use 16-times
// oversampling.
constexpr uint32_t kOver8Above = 10000000;
// The position in this array is the value written to PRESC, and the entry is the divider it
// selects. For example, PRESC 3 divides the clock by 6.
constexpr std::array<uint32_t, 12> kPrescalerDividers = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
// The CR1 bits that vexo_hal_serial_set_config owns: word length (M0, M1) and parity (PCE, PS).
constexpr uint32_t kFrameBits = USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS;

const VexoHalSerialResources& resources_of(const VexoHalSerialHandle* handle) {
    if(handle->id >= VexoHalSerialIdMax) vexo_crash("Invalid serial id");
    return serial_resources[handle->id];
}

// Crashes instead of returning, so callers can dereference serial_state[handle->id] right after
// it.
void vexo_hal_serial_check(const VexoHalSerialHandle* handle) {
    if(handle == nullptr) vexo_crash("Serial: handle is NULL");
    if(handle->id >= VexoHalSerialIdMax || serial_state[handle->id] == nullptr) {
        vexo_crash("Serial: handle is not initialized");
    }
}

USART_TypeDef* periph_of(const VexoHalSerialHandle* handle) {
    vexo_hal_serial_check(handle);
    return serial_state[handle->id]->periph_ptr;
}

// Changes of CR1 and CR3 that interrupt context may race with.
void modify(KESTRUM_REG(uint32_t) & reg, uint32_t clear, uint32_t set) {
    // The critical section makes the read-modify-write atomic. Without it, an interrupt that
    // changes the same register between the read and the write would have its change overwritten.
    VEXO_CRITICAL_ENTER();
    reg = (reg & ~clear) | set;
    VEXO_CRITICAL_EXIT();
}

// Returns the ISR acknowledge bits that the enabled directions raise while UE is set. With TE and
// RE both set, the result is TEACK | REACK; with neither set, it is 0.
uint32_t acks_for(uint32_t cr1) {
    return ((cr1 & USART_CR1_TE) ? USART_ISR_TEACK : 0U) | ((cr1 & USART_CR1_RE) ? USART_ISR_REACK : 0U);
}

// Frame, rate and auto-baud settings only take while the port is disabled.
template <typename Change>
void with_port_stopped(VexoHalSerialHandle* handle, Change change) {
    // If the port was disabled to begin with, it stays disabled, so this also works during init,
    // before UE is first set.
    const bool running = vexo_hal_serial_is_enabled(handle);
    if(running) vexo_hal_serial_suspend(handle);
    change(periph_of(handle));
    if(running) vexo_hal_serial_resume(handle);
}

void select_kernel_clock(VexoHalSerialId id) {
    // USART6's selector lives in CCIPR2. Every other port has a 2-bit field in CCIPR1 at bit 2 ×
    // id; for example, UART4 (id 3) uses bits 6 and 7. In both cases SYSCLK is chosen, which the
    // rate maths below assumes by dividing SystemCoreClock.
    if(id == VexoHalSerialIdUsart6) {
        const uint32_t mask = 3UL << RCC_CCIPR2_USART6SEL_Pos;
        RCC->CCIPR2 = (RCC->CCIPR2 & ~mask) | (RCC_CCIPR_USARTSEL_SYSCLK << RCC_CCIPR2_USART6SEL_Pos);
    } else {
        const uint32_t pos = 2U * static_cast<uint32_t>(id);
        RCC->CCIPR1 = (RCC->CCIPR1 & ~(3UL << pos)) | (RCC_CCIPR_USARTSEL_SYSCLK << pos);
    }
}

VexoHalBus bus_of(VexoHalSerialId id) {
    switch(id) {
    case VexoHalSerialIdUsart1: return VexoHalBusUSART1;
    case VexoHalSerialIdUsart2: return VexoHalBusUSART2;
    case VexoHalSerialIdUsart3: return VexoHalBusUSART3;
    case VexoHalSerialIdUart4: return VexoHalBusUART4;
    case VexoHalSerialIdUart5: return VexoHalBusUART5;
    case VexoHalSerialIdUsart6: return VexoHalBusUSART6;
    default: vexo_crash("Invalid serial id");
    }
}

void pin_set(const GpioPin* pin, bool enabled, GpioPull pull, GpioAltFn alt_fn) {
    // A port without this pin routed is left untouched.
    if(pin == nullptr) return;
    if(enabled) {
        vexo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, GpioSpeedHigh, alt_fn);
    } else {
        // A disabled direction's pin goes to analog mode, so it no longer drives the line.
        vexo_hal_gpio_init_ex(pin, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    }
}

// Maps one receive error flag in ISR to the ICR bit that clears it and to the event bit reported
// for it.
struct ErrorFlag {
    uint32_t flag;
    uint32_t clear;
    uint32_t event;
};
constexpr ErrorFlag kErrorFlags[] = {
    {USART_ISR_FE, USART_ICR_FECF, VexoHalSerialRxEventFrameError},
    {USART_ISR_NE, USART_ICR_NECF, VexoHalSerialRxEventNoiseError},
    {USART_ISR_PE, USART_ICR_PECF, VexoHalSerialRxEventParityError},
    {USART_ISR_ORE, USART_ICR_ORECF, VexoHalSerialRxEventOverrunError},
};

// Reads ISR once, so every event reported comes from the same snapshot. Error flags are cleared
// here. The data flag is left set: it only clears when the callback reads RDR through
// vexo_hal_serial_rx.
void serial_isr(void* context) {
    auto* handle = static_cast<VexoHalSerialHandle*>(context);
    VexoHalSerial* serial = serial_state[handle->id];
    USART_TypeDef* usart = serial->periph_ptr;
    const uint32_t isr = usart->ISR;
    uint32_t events = 0;
    uint32_t clear = 0;
    if(isr & USART_ISR_RXNE_RXFNE) events |= VexoHalSerialRxEventData;
    for(const ErrorFlag& error : kErrorFlags) {
        if(isr & error.flag) {
            events |= error.event;
            clear |= error.clear;
        }
    }
    // The error flags are cleared before the callback runs, so the same error is not reported
    // again on the next interrupt.
    if(clear != 0U) usart->ICR = clear;
    if(serial->rx_callback != nullptr) {
        serial->rx_callback(handle, static_cast<VexoHalSerialRxEvent>(events), serial->callback_context);
    }
}

// The end of a DMA block: the channel stops and is made ready for the next set-up.
void serial_dma_complete(uint32_t channel) {
    GPDMA1->CH[channel].CFCR = DMA_CFCR_TCF;
    vexo_hal_dma_gpdma_channel_reset(channel);
}

void serial_dma_tx_isr(void* context) {
    auto* handle = static_cast<VexoHalSerialHandle*>(context);
    VexoHalSerial* serial = serial_state[handle->id];
    // The channel may interrupt for other reasons. The callback fires only on transfer complete.
    if(!(GPDMA1->CH[serial->dma_tx_channel].CSR & DMA_CSR_TCF)) return;
    serial_dma_complete(serial->dma_tx_channel);
    if(serial->tx_callback != nullptr) serial->tx_callback(handle, VexoHalSerialTxEventComplete, serial->callback_context);
}

void serial_dma_rx_isr(void* context) {
    auto* handle = static_cast<VexoHalSerialHandle*>(context);
    VexoHalSerial* serial = serial_state[handle->id];
    if(!(GPDMA1->CH[serial->dma_rx_channel].CSR & DMA_CSR_TCF)) return;
    serial_dma_complete(serial->dma_rx_channel);
    if(serial->rx_callback != nullptr) serial->rx_callback(handle, VexoHalSerialRxEventData, serial->callback_context);
}

// One channel per direction, set up for the port's data register and request line.
uint32_t serial_dma_channel(VexoHalSerialHandle* handle, VexoHalDmaDirection direction) {
    const VexoHalSerialResources& res = resources_of(handle);
    uint32_t channel = 0;
    // Init crashes when the DMA pool is empty. Each port takes two channels, one per direction.
    if(!vexo_hal_dma_allocate_gpdma_channel(&channel)) vexo_crash("Serial: no DMA channel");
    const bool tx = direction == VexoHalDmaDirectionMemoryToPeripheral;
    // The transmit channel writes into TDR and the receive channel reads from RDR; each uses its
    // own request line from the resource table.
    const volatile void* data = tx ? static_cast<const volatile void*>(&res.periph->TDR) : &res.periph->RDR;
    const uint32_t data_register = kestrum_dma_address(const_cast<const void*>(data), sizeof(uint32_t));
    vexo_hal_dma_gpdma_channel_config(channel, direction, tx ? res.dma_tx_request : res.dma_rx_request, data_register);
    const auto interrupt = static_cast<VexoHalInterruptId>(vexo_hal_dma_get_gpdma_interrupt_id(channel));
    // The handle is the handler's context, which is how serial_dma_tx_isr and serial_dma_rx_isr
    // find the port's state.
    vexo_hal_interrupt_set_isr(interrupt, tx ? serial_dma_tx_isr : serial_dma_rx_isr, handle);
    GPDMA1->CH[channel].CCR |= DMA_CCR_TCIE;
    return channel;
}

// Spins with no time limit until the masked ISR bits equal value. With a mask of 0, it returns at
// once.
void wait_until(USART_TypeDef* usart, uint32_t mask, uint32_t value) {
    while((usart->ISR & mask) != value) {
    }
}

}  // namespace

extern "C" {

void vexo_hal_serial_init(VexoHalSerialHandle* handle, uint32_t baud_rate) {
    if(handle == nullptr) vexo_crash("Serial: handle is NULL");
    const VexoHalSerialResources& res = resources_of(handle);
    // Initializing a port twice is a checked error. The port must be released through deinit
    // first.
    vexo_check(serial_state[handle->id] == nullptr);
    auto* serial = static_cast<VexoHalSerial*>(malloc(sizeof(VexoHalSerial)));
    serial->handle = handle;
    serial->periph_ptr = res.periph;
    // The state is published before the setters below run, because each of them starts with
    // vexo_hal_serial_check, which would crash on a null entry.
    serial_state[handle->id] = serial;
    serial->dma_tx_channel = serial_dma_channel(handle, VexoHalDmaDirectionMemoryToPeripheral);
    serial->dma_rx_channel = serial_dma_channel(handle, VexoHalDmaDirectionPeripheralToMemory);

    // The kernel clock is selected and the bus clock enabled before any register access. Without
    // the bus clock, the port's registers cannot be accessed.
    select_kernel_clock(handle->id);
    vexo_hal_bus_enable(bus_of(handle->id));

    vexo_hal_serial_set_transfer_direction(handle, VexoHalSerialDirectionTxRx);
    // These setters go through with_port_stopped. UE is still clear at this point, so they write
    // the registers directly without a suspend and resume.
    vexo_hal_serial_set_config(
        handle, VexoHalSerialConfigDataBits8, VexoHalSerialConfigParityNone, VexoHalSerialConfigStopBits_1);
    vexo_hal_serial_set_baud_rate(handle, baud_rate);
    vexo_hal_serial_set_hw_flow_control(handle, VexoHalSerialHwFlowControlNone);

    USART_TypeDef* usart = res.periph;
    // Both FIFO threshold fields are cleared, and FIFOEN is set while UE is still clear. With the
    // FIFO on, the TXE/TXFNF and RXNE/RXFNE flags mean "FIFO not full" and "FIFO not empty".
    usart->CR3 &= ~(USART_CR3_RXFTCFG_Msk | USART_CR3_TXFTCFG_Msk);
    usart->CR1 |= USART_CR1_FIFOEN;
    usart->CR1 |= USART_CR1_UE;
    // Both acknowledges are awaited because init always enables both directions.
    wait_until(usart, USART_ISR_TEACK | USART_ISR_REACK, USART_ISR_TEACK | USART_ISR_REACK);
    // Flushes both FIFOs, so reception starts empty.
    vexo_hal_serial_clear(handle, VexoHalSerialDirectionTxRx);
}

void vexo_hal_serial_deinit(VexoHalSerialHandle* handle) {
    if(handle == nullptr) vexo_crash("Serial: handle is NULL");
    // Deinit on a valid port that is not initialized does nothing. An out-of-range id still
    // crashes in resources_of.
    if(handle->id < VexoHalSerialIdMax && serial_state[handle->id] == nullptr) return;
    const VexoHalSerialResources& res = resources_of(handle);
    // A holder that left reception running must not leave its handler registered
    // for the next holder of the port.
    if(serial_state[handle->id]->async_rx) vexo_hal_serial_async_rx_stop(handle);
    // UE is cleared first, so the port stops before its DMA requests and channels go away.
    modify(res.periph->CR1, USART_CR1_UE, 0);
    modify(res.periph->CR3, USART_CR3_DMAR | USART_CR3_DMAT, 0);
    vexo_hal_dma_free_gpdma_channel(serial_state[handle->id]->dma_tx_channel);
    vexo_hal_dma_free_gpdma_channel(serial_state[handle->id]->dma_rx_channel);
    // Runs while the state still exists, since it checks the handle. It puts the TX and RX pins
    // into analog mode and clears TE and RE.
    vexo_hal_serial_set_transfer_direction(handle, VexoHalSerialDirectionNone);
    vexo_hal_bus_disable(bus_of(handle->id));
    // Both the state and the handle's slot are released, so the next vexo_hal_serial_init on this
    // id passes its check.
    free(serial_state[handle->id]);
    serial_state[handle->id] = nullptr;
}

void vexo_hal_serial_suspend(VexoHalSerialHandle* handle) {
    USART_TypeDef* usart = periph_of(handle);
    // The acknowledges are read from CR1 before UE drops, so the wait knows which directions were
    // enabled.
    const uint32_t acks = acks_for(usart->CR1);
    modify(usart->CR1, USART_CR1_UE, 0);
    // Spins while every acknowledge that was set is still set. With no direction enabled, acks is
    // 0 and it returns at once.
    while(acks != 0U && (usart->ISR & acks) == acks) {
    }
}

void vexo_hal_serial_resume(VexoHalSerialHandle* handle) {
    USART_TypeDef* usart = periph_of(handle);
    modify(usart->CR1, 0, USART_CR1_UE);
    // Only the enabled directions acknowledge.
    const uint32_t acks = acks_for(usart->CR1);
    // With no direction enabled, acks is 0, and wait_until returns at once.
    wait_until(usart, acks, acks);
}

bool vexo_hal_serial_is_enabled(VexoHalSerialHandle* handle) { return (periph_of(handle)->CR1 & USART_CR1_UE) != 0U; }

void vexo_hal_serial_set_config(VexoHalSerialHandle* handle, VexoHalSerialConfigDataBits data_bits,
                                VexoHalSerialConfigParity parity, VexoHalSerialConfigStopBits stop_bits) {
    vexo_hal_serial_check(handle);
    uint32_t frame = 0;
    // Word-length encoding: M1 alone gives 7 bits, neither bit gives 8, and M0 alone gives 9.
    // Parity, when enabled, occupies one of these bits.
    switch(data_bits) {
    case VexoHalSerialConfigDataBits7: frame |= USART_CR1_M1; break;
    case VexoHalSerialConfigDataBits8: break;
    case VexoHalSerialConfigDataBits9: frame |= USART_CR1_M0; break;
    default: vexo_crash("Serial: Invalid data bits");
    }
    switch(parity) {
    case VexoHalSerialConfigParityNone: break;
    case VexoHalSerialConfigParityEven: frame |= USART_CR1_PCE; break;
    case VexoHalSerialConfigParityOdd: frame |= USART_CR1_PCE | USART_CR1_PS; break;
    default: vexo_crash("Serial: Invalid parity");
    }
    uint32_t stop = 0;
    switch(stop_bits) {
    case VexoHalSerialConfigStopBits_0_5: stop = USART_CR2_STOP_0; break;
    case VexoHalSerialConfigStopBits_1: break;
    case VexoHalSerialConfigStopBits_1_5: stop = USART_CR2_STOP_0 | USART_CR2_STOP_1; break;
    case VexoHalSerialConfigStopBits_2: stop = USART_CR2_STOP_1; break;
    default: vexo_crash("Serial: Invalid stop bits");
    }
    // The parity-error interrupt is enabled only together with parity, and cleared with it. The
    // other receive errors are enabled by vexo_hal_serial_async_rx_start.
    const uint32_t parity_irq = (frame & USART_CR1_PCE) ? USART_CR1_PEIE : 0U;
    with_port_stopped(handle, [&](USART_TypeDef* usart) {
        modify(usart->CR1, kFrameBits | USART_CR1_PEIE, frame | parity_irq);
        usart->CR2 = (usart->CR2 & ~USART_CR2_STOP_Msk) | stop;
    });
}

void vexo_hal_serial_set_transfer_direction(VexoHalSerialHandle* handle, VexoHalSerialDirection direction) {
    vexo_hal_serial_check(handle);
    if(direction > VexoHalSerialDirectionTxRx) vexo_crash("Serial: Invalid transfer direction");
    const VexoHalSerialResources& res = resources_of(handle);
    // The direction is a bit set, so TxRx (3) enables both pins and None (0) disables both.
    const bool tx = direction & VexoHalSerialDirectionTx;
    const bool rx = direction & VexoHalSerialDirectionRx;
    pin_set(res.tx, tx, GpioPullNo, res.alt_fn);
    // The RX pin is pulled up, so an unconnected line idles high instead of being read as a start
    // bit.
    pin_set(res.rx, rx, GpioPullUp, res.alt_fn);
    // TE and RE are changed without stopping the port.
    modify(res.periph->CR1, USART_CR1_TE | USART_CR1_RE, (tx ? USART_CR1_TE : 0U) | (rx ? USART_CR1_RE : 0U));
}

void vexo_hal_serial_set_hw_flow_control(VexoHalSerialHandle* handle, VexoHalSerialHwFlowControl mode) {
    vexo_hal_serial_check(handle);
    const VexoHalSerialResources& res = resources_of(handle);
    // A port without both flow-control pins ignores the call, including the mode check below.
    if(res.rts == nullptr || res.cts == nullptr) return;
    vexo_check(mode <= VexoHalSerialHwFlowControlRtsCts);
    const bool rts = mode & VexoHalSerialHwFlowControlRts;
    const bool cts = mode & VexoHalSerialHwFlowControlCts;
    pin_set(res.rts, rts, GpioPullNo, res.alt_fn);
    pin_set(res.cts, cts, GpioPullUp, res.alt_fn);
    // RTSE and CTSE only take effect while the port is disabled, so the change goes through
    // with_port_stopped.
    with_port_stopped(handle, [&](USART_TypeDef* usart) {
        modify(usart->CR3, USART_CR3_RTSE | USART_CR3_CTSE, (rts ? USART_CR3_RTSE : 0U) | (cts ? USART_CR3_CTSE : 0U));
    });
}

// The range depends on no port state, so serial control calls this with a null handle.
bool vexo_hal_serial_is_baud_rate_supported(VexoHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kBaudMin && baud_rate <= kBaudMax;
}

void vexo_hal_serial_set_baud_rate(VexoHalSerialHandle* handle, uint32_t baud_rate) {
    vexo_hal_serial_check(handle);
    vexo_check(vexo_hal_serial_is_baud_rate_supported(handle, baud_rate));
    const uint32_t clock = SystemCoreClock;
    const bool over8 = baud_rate > kOver8Above;
    // q is how many times 65536 (32768 in 8-times mode) fits into the clock/baud ratio. The
    // prescaler chosen below divides by more than q, so the divisor fits BRR.
    const uint32_t q = (clock / baud_rate) >> (over8 ? 15U : 16U);
    // 11 selects the largest divider, 256, for q of 128 and above.
    uint32_t index = 11;
    if(q <= 1U) {
        index = q;
    } else if(q <= 11U) {
        // For example, q = 5 gives 5 / 2 + 1 = 3, which selects a divider of 6, the smallest entry
        // above 5.
        index = q / 2U + 1U;  // 2-3: 2, 4-5: 3, 6-7: 4, 8-9: 5, 10-11: 6
    } else if(q <= 15U) {
        index = 7;
    } else if(q <= 31U) {
        index = 8;
    } else if(q <= 63U) {
        index = 9;
    } else if(q <= 127U) {
        index = 10;
    }
    // For example, with a 160 MHz clock and 115200 baud, q is 1388 >> 16 = 0, so the divider is 1.
    // BRR is then (160000000 + 57600) / 115200, which truncates to 1389.
    const uint32_t kernel = clock / kPrescalerDividers[index];
    uint32_t brr = 0;
    // In 8-times mode the divisor is twice the ratio, and its low four bits go into BRR shifted
    // right by one. For example, 160 MHz at 16 Mbaud gives d = 20, and BRR = 16 | 2 = 18.
    if(over8) {
        const uint32_t d = (kernel * 2U + baud_rate / 2U) / baud_rate;
        // Bit 3 of BRR stays clear in this encoding.
        brr = (d & 0xFFF0U) | ((d & 0xFU) >> 1U);
    } else {
        brr = (kernel + baud_rate / 2U) / baud_rate;
    }
    with_port_stopped(handle, [&](USART_TypeDef* usart) {
        // PRESC, OVER8 and BRR are written together, while the port is stopped.
        usart->PRESC = index;
        modify(usart->CR1, USART_CR1_OVER8, over8 ? USART_CR1_OVER8 : 0U);
        usart->BRR = brr;
    });
}

uint32_t vexo_hal_serial_get_baud_rate(VexoHalSerialHandle* handle) {
    USART_TypeDef* usart = periph_of(handle);
    const uint32_t brr = usart->BRR;
    // A port with BRR still at 0 reports 0 instead of dividing by zero.
    if(brr == 0U) return 0;
    uint32_t index = usart->PRESC & USART_PRESC_PRESCALER_Msk;
    // PRESC values above 11 divide by 256, the same as 11.
    if(index > 11U) index = 11U;
    const uint32_t kernel = SystemCoreClock / kPrescalerDividers[index];
    if(usart->CR1 & USART_CR1_OVER8) {
        // Undoes the 8-times encoding. For BRR 18, div is 16 | (2 << 1) = 20, and the result is
        // kernel × 2 / 20.
        const uint32_t div = (brr & 0xFFF0U) | ((brr & 7U) << 1U);
        return div == 0U ? 0U : kernel * 2U / div;
    }
    return kernel / brr;
}

bool vexo_hal_serial_set_auto_baud_rate(VexoHalSerialHandle* handle, VexoHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    vexo_hal_serial_check(handle);
    vexo_check(mode <= VexoHalSerialAutoBaudRateMode0x55Frame);
    with_port_stopped(handle, [&](USART_TypeDef* usart) {
        // ABRMODE and ABREN are only written with UE clear. The measurement itself runs after the
        // port resumes.
        usart->CR2 = (usart->CR2 & ~USART_CR2_ABRMODE_Msk) |
                     (static_cast<uint32_t>(mode) << USART_CR2_ABRMODE_Pos) | USART_CR2_ABREN;
    });
    USART_TypeDef* usart = periph_of(handle);
    const uint32_t start = vexo_get_tick();
    const uint32_t ticks = vexo_ms_to_ticks(timeout_ms);
    /* The port measures and latches on its own: the thread sleeps a tick between polls
     * instead of yielding, which would keep every lower-priority thread (and the idle
     * task) off the processor for the whole wait, up to 13 s for the 917's answer. */
    while(!(usart->ISR & USART_ISR_ABRF) && vexo_get_tick() - start < ticks) {
        vexo_delay_tick(1);
    }
    // Only the error flag decides the result, so a time-out with no frame also returns true.
    return (usart->ISR & USART_ISR_ABRE) == 0U;
}

void vexo_hal_serial_set_callback(VexoHalSerialHandle* handle, VexoHalSerialTxCallback tx_callback,
                                  VexoHalSerialRxCallback rx_callback, void* context) {
    vexo_hal_serial_check(handle);
    VexoHalSerial* serial = serial_state[handle->id];
    // The three fields change together inside a critical section. An interrupt therefore never
    // calls a new callback with the old context.
    VEXO_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    VEXO_CRITICAL_EXIT();
}

size_t vexo_hal_serial_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    USART_TypeDef* usart = periph_of(handle);
    // An empty or null buffer is a checked error, so callers with nothing to send must skip the
    // call.
    vexo_check(buffer != nullptr && size >= 1U);
    const bool limited = timeout_ms != VEXO_HAL_SERIAL_TIMEOUT_NONE;
    // The tick only for a time limit: the log's writes have none and also come from the
    // crash report in interrupts above the kernel's priority limit, where the scheduler
    // refuses to be asked for it.
    const uint32_t start = limited ? vexo_get_tick() : 0U;
    const uint32_t ticks = limited ? vexo_ms_to_ticks(timeout_ms) : 0U;
    size_t written = 0;
    while(written < size) {
        // With the FIFO on, this flag means there is room for one more byte. The time limit is
        // checked only while waiting for room.
        while(!(usart->ISR & USART_ISR_TXE_TXFNF)) {
            // Returns the count written so far, so a caller can resend the rest. A time-out of 0
            // returns as soon as the FIFO is full.
            if(limited && vexo_get_tick() - start >= ticks) return written;
        }
        usart->TDR = buffer[written++];
    }
    return written;
}

void vexo_hal_serial_tx_wait_complete(VexoHalSerialHandle* handle) {
    USART_TypeDef* usart = periph_of(handle);
    // A disabled port returns at once.
    if(usart->CR1 & USART_CR1_UE) wait_until(usart, USART_ISR_TC, USART_ISR_TC);
}

bool vexo_hal_serial_rx_available(VexoHalSerialHandle* handle) {
    return (periph_of(handle)->ISR & USART_ISR_RXNE_RXFNE) != 0U;
}

// Reading RDR removes one byte from the receive FIFO. Only its low 8 bits are returned.
uint8_t vexo_hal_serial_rx(VexoHalSerialHandle* handle) { return static_cast<uint8_t>(periph_of(handle)->RDR & 0xFFU); }

void vexo_hal_serial_async_rx_start(VexoHalSerialHandle* handle, bool report_errors) {
    USART_TypeDef* usart = periph_of(handle);
    const VexoHalSerialResources& res = resources_of(handle);
    // The handler is registered before the receive interrupt is enabled, inside one critical
    // section. The first interrupt therefore always finds serial_isr in place.
    VEXO_CRITICAL_ENTER();
    vexo_hal_interrupt_set_isr(res.interrupt, serial_isr, handle);
    serial_state[handle->id]->async_rx = true;
    usart->CR1 |= USART_CR1_RXNEIE_RXFNEIE;
    // EIE covers the frame, noise and overrun errors. Parity errors come through the PEIE bit that
    // set_config manages.
    if(report_errors) usart->CR3 |= USART_CR3_EIE;
    VEXO_CRITICAL_EXIT();
}

void vexo_hal_serial_async_rx_stop(VexoHalSerialHandle* handle) {
    USART_TypeDef* usart = periph_of(handle);
    const VexoHalSerialResources& res = resources_of(handle);
    VEXO_CRITICAL_ENTER();
    // The interrupt sources are turned off before the handler is removed, so no interrupt arrives
    // for a null handler.
    usart->CR1 &= ~USART_CR1_RXNEIE_RXFNEIE;
    usart->CR3 &= ~USART_CR3_EIE;
    vexo_hal_interrupt_set_isr(res.interrupt, nullptr, nullptr);
    serial_state[handle->id]->async_rx = false;
    VEXO_CRITICAL_EXIT();
}

void vexo_hal_serial_clear(VexoHalSerialHandle* handle, VexoHalSerialDirection direction) {
    USART_TypeDef* usart = periph_of(handle);
    if(direction & VexoHalSerialDirectionTx) {
        // Flushes the transmit FIFO, then waits until it reports empty.
        usart->RQR = USART_RQR_TXFRQ;
        wait_until(usart, USART_ISR_TXFE, USART_ISR_TXFE);
    }
    if(direction & VexoHalSerialDirectionRx) {
        // Flushes the receive FIFO, then waits until no byte is left to read.
        usart->RQR = USART_RQR_RXFRQ;
        wait_until(usart, USART_ISR_RXNE_RXFNE, 0);
    }
}

}  // extern "C"
