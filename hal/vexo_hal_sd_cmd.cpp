// Bus commands on the SDMMC controller: write the argument and the command, wait for
// the response flags, check the response the way its type requires.
#include "hal/vexo_hal_sd_cmd.h"

#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_sd.h"

namespace {

// Longest wait for a response or a register read, in microseconds.
constexpr uint32_t kCommandTimeoutUs = 5000000;
// Every status flag the controller can raise for a command or a transfer. Writing them all to ICR
// before arming and after disarming the data path stops a stale DATAEND or error flag from an
// earlier transfer from ending the next wait at once.
constexpr uint32_t kStaticFlags = SDMMC_STA_CCRCFAIL | SDMMC_STA_DCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_DTIMEOUT |
                                  SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT |
                                  SDMMC_STA_DATAEND | SDMMC_STA_DABORT | SDMMC_STA_BUSYD0END | SDMMC_STA_IDMATE;
// Flags that end a command wait: CMDSENT for a command with no response, CMDREND for a good
// response, CTIMEOUT or CCRCFAIL for a failed one. send clears only these, so data flags raised by
// a transfer the command starts stay visible to vexo_hal_sd_cmd_wait_data.
constexpr uint32_t kCmdFlags = SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT;

// The response type picks the WAITRESP bits in send and decides how much of the response is
// checked. send handles R1b the same as R1 and does not wait for the card to leave busy.
enum class Response { None, R1, R1b, R2, R3, R6, R7 };

// Error bits of the card status (R1) and what each means for the caller.
struct StatusError {
    uint32_t bit;
    uint32_t error;
};
// status_errors reports only the first entry that matches, so the order is a priority. With bits
// 31 and 22 both set, the result is AddrOutOfRange. Bit 25 and bits 12 to 4 are not listed, so
// they never count as errors.
constexpr StatusError kStatusErrors[] = {
    {1U << 31, VexoHalSdErrorAddrOutOfRange},      {1U << 30, VexoHalSdErrorAddrMisaligned},
    {1U << 29, VexoHalSdErrorBlockLenErr},         {1U << 28, VexoHalSdErrorEraseSeqErr},
    {1U << 27, VexoHalSdErrorBadEraseParam},       {1U << 26, VexoHalSdErrorWriteProtViolation},
    {1U << 24, VexoHalSdErrorLockUnlockFailed},    {1U << 23, VexoHalSdErrorComCrcFailed},
    {1U << 22, VexoHalSdErrorIllegalCmd},          {1U << 21, VexoHalSdErrorCardEccFailed},
    {1U << 20, VexoHalSdErrorCcErr},               {1U << 19, VexoHalSdErrorGeneralUnknownErr},
    {1U << 18, VexoHalSdErrorStreamReadUnderrun},  {1U << 17, VexoHalSdErrorStreamWriteOverrun},
    {1U << 16, VexoHalSdErrorCidCsdOverwrite},     {1U << 15, VexoHalSdErrorWpEraseSkip},
    {1U << 14, VexoHalSdErrorCardEccDisabled},     {1U << 13, VexoHalSdErrorEraseReset},
    {1U << 3, VexoHalSdErrorAkeSeqErr},
};

// Returns a single error code, not an OR of every set bit. Returns VexoHalSdErrorNone when no
// listed bit is set.
uint32_t status_errors(uint32_t status) {
    for (const StatusError& entry : kStatusErrors) {
        if (status & entry.bit) return entry.error;
    }
    return VexoHalSdErrorNone;
}

// `expected_status`: card status error bits the caller expects and does not count.
uint32_t send(SDMMC_TypeDef* sdmmc, uint8_t index, uint32_t argument, Response response, bool data = false,
              bool stop = false, uint32_t expected_status = 0) {
    uint32_t wait = 0;
    // Both WAITRESP bits ask for the 136-bit long response. WAITRESP_1 alone asks for a short
    // response without a CRC check. WAITRESP_0 asks for a short response whose CRC is checked.
    if (response == Response::R2) {
        wait = SDMMC_CMD_WAITRESP_0 | SDMMC_CMD_WAITRESP_1;
    } else if (response == Response::R3) {
        wait = SDMMC_CMD_WAITRESP_1;  // no CRC
    } else if (response != Response::None) {
        wait = SDMMC_CMD_WAITRESP_0;
    }
    // ARG has to be written first, because writing CMD with CPSMEN set starts the command straight
    // away.
    sdmmc->ARG = argument;
    sdmmc->CMD = index | wait | (data ? SDMMC_CMD_CMDTRANS : 0U) | (stop ? SDMMC_CMD_CMDSTOP : 0U) | SDMMC_CMD_CPSMEN;

    // Each command gets its own 5-second budget. When it runs out, the function returns
    // VexoHalSdErrorTimeout without clearing any flag.
    const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(kCommandTimeoutUs);
    uint32_t flags = 0;
    while (((flags = sdmmc->STA) & kCmdFlags) == 0) {
        if (vexo_hal_cortex_timer_is_expired(timer)) return VexoHalSdErrorTimeout;
    }
    // Clears only the command flags. The checks below work on the copy already read into `flags`.
    sdmmc->ICR = kCmdFlags;
    // With no response expected, CMDSENT alone completes the command, so the error flags are not
    // examined.
    if (response == Response::None) return VexoHalSdErrorNone;
    if (flags & SDMMC_STA_CTIMEOUT) return VexoHalSdErrorCmdRspTimeout;
    if (flags & SDMMC_STA_CCRCFAIL) return VexoHalSdErrorCmdCrcFail;
    // R2 and R3 carry no command index or card status. R7 is accepted once its CRC has passed, and
    // its echoed argument is not compared.
    switch (response) {
        case Response::R2:
        case Response::R3:
        case Response::R7: return VexoHalSdErrorNone;
        default: break;
    }
    // A response whose index differs from the command sent is reported as a CRC failure.
    if (sdmmc->RESPCMD != index) return VexoHalSdErrorCmdCrcFail;
    // Masks out the status bits the caller expects. For example,
    // vexo_hal_sd_cmd_stop_read_at_card_end passes bit 31, so an out-of-range flag in its response
    // is not counted.
    const uint32_t status = sdmmc->RESP1 & ~expected_status;
    // In R6 the upper 16 bits hold the new RCA, so only bits 13 to 15 are read as error bits, and
    // they map as shown.
    if (response == Response::R6) {
        if (status & (1U << 13)) return VexoHalSdErrorGeneralUnknownErr;
        if (status & (1U << 14)) return VexoHalSdErrorIllegalCmd;
        if (status & (1U << 15)) return VexoHalSdErrorComCrcFailed;
        return VexoHalSdErrorNone;
    }
    return status_errors(status);
}

// Copies the four response words of a long response in register order, starting with RESP1.
void read_long(SDMMC_TypeDef* sdmmc, uint32_t out[4]) {
    out[0] = sdmmc->RESP1;
    out[1] = sdmmc->RESP2;
    out[2] = sdmmc->RESP3;
    out[3] = sdmmc->RESP4;
}

}  // namespace

extern "C" {

// Builds CLKCR from scratch, so any field not set in `config` is cleared. A `wide_bus` value of 1
// selects WIDBUS_0, 2 selects WIDBUS_1, and any other value leaves the bus one bit wide.
void vexo_hal_sd_cmd_configure(SDMMC_TypeDef* sdmmc, VexoHalSdCmdBusConfig config) {
    uint32_t value = config.clock_div & SDMMC_CLKCR_CLKDIV;
    if (config.power_save) value |= SDMMC_CLKCR_PWRSAV;
    if (config.wide_bus == 1) value |= SDMMC_CLKCR_WIDBUS_0;
    if (config.wide_bus == 2) value |= SDMMC_CLKCR_WIDBUS_1;
    if (config.clock_edge_negative) value |= SDMMC_CLKCR_NEGEDGE;
    if (config.hw_flow_control) value |= SDMMC_CLKCR_HWFC_EN;
    if (config.ddr) value |= SDMMC_CLKCR_DDR;
    sdmmc->CLKCR = value;
}

// Read-modify-write that changes only the divider and keeps the bus width, DDR and other settings.
void vexo_hal_sd_cmd_set_clock_div(SDMMC_TypeDef* sdmmc, uint32_t clock_div) {
    sdmmc->CLKCR = (sdmmc->CLKCR & ~SDMMC_CLKCR_CLKDIV) | (clock_div & SDMMC_CLKCR_CLKDIV);
}

void vexo_hal_sd_cmd_set_ddr(SDMMC_TypeDef* sdmmc, bool ddr) {
    if (ddr) {
        sdmmc->CLKCR |= SDMMC_CLKCR_DDR;
    } else {
        sdmmc->CLKCR &= ~SDMMC_CLKCR_DDR;
    }
}

void vexo_hal_sd_cmd_power_on(SDMMC_TypeDef* sdmmc) { sdmmc->POWER = SDMMC_POWER_PWRCTRL_ON; }

// Arms the data path before the data command is sent. The command's CMDTRANS bit starts the
// transfer, and DTEN is never set here. DLEN is a byte count, and `block_size_log2` is 9 for
// 512-byte blocks. DTDIR is set only for reads from the card.
void vexo_hal_sd_cmd_config_data(SDMMC_TypeDef* sdmmc, void* buffer, uint32_t length, uint32_t block_size_log2,
                                 bool to_card) {
    sdmmc->ICR = kStaticFlags;
    sdmmc->DTIMER = 5000000;
    sdmmc->DLEN = length;
    sdmmc->IDMABASE0 = kestrum_dma_address(buffer, length);
    sdmmc->IDMACTRL = SDMMC_IDMA_IDMAEN;
    sdmmc->DCTRL = (block_size_log2 << SDMMC_DCTRL_DBLOCKSIZE_Pos) | (to_card ? 0U : SDMMC_DCTRL_DTDIR);
}

// Stops the data path and IDMA before clearing the flags, so that nothing can set a flag again
// after the clear.
void vexo_hal_sd_cmd_disarm_data(SDMMC_TypeDef* sdmmc) {
    sdmmc->DCTRL = 0;
    sdmmc->IDMACTRL = 0;
    sdmmc->ICR = kStaticFlags;
}

// TXUNDERR is not in kEnd, so an underrun does not end this wait. The data path is disarmed only
// on DATAEND. On an error without DATAEND, the data path stays armed and the flags stay set until
// the caller disarms, for example through vexo_hal_sd_cmd_abort_data. Errors are checked in the
// order timeout, CRC, overrun, DMA.
uint32_t vexo_hal_sd_cmd_wait_data(SDMMC_TypeDef* sdmmc) {
    constexpr uint32_t kEnd = SDMMC_STA_DATAEND | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR |
                              SDMMC_STA_IDMATE;
    const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(kCommandTimeoutUs);
    uint32_t flags = 0;
    while (((flags = sdmmc->STA) & kEnd) == 0) {
        if (vexo_hal_cortex_timer_is_expired(timer)) return VexoHalSdErrorTimeout;
    }
    if (flags & SDMMC_STA_DATAEND) vexo_hal_sd_cmd_disarm_data(sdmmc);
    if (flags & SDMMC_STA_DTIMEOUT) return VexoHalSdErrorDataTimeout;
    if (flags & SDMMC_STA_DCRCFAIL) return VexoHalSdErrorDataCrcFail;
    if (flags & SDMMC_STA_RXOVERR) return VexoHalSdErrorRxOverrun;
    if (flags & SDMMC_STA_IDMATE) return VexoHalSdErrorDma;
    return VexoHalSdErrorNone;
}

uint32_t vexo_hal_sd_cmd_go_idle_state(SDMMC_TypeDef* sdmmc) { return send(sdmmc, 0, 0, Response::None); }

// Writes the OCR only on success and leaves `*ocr` untouched on failure.
uint32_t vexo_hal_sd_cmd_op_condition(SDMMC_TypeDef* sdmmc, uint32_t argument, uint32_t* ocr) {
    const uint32_t error = send(sdmmc, 1, argument, Response::R3);
    if (error == VexoHalSdErrorNone) *ocr = sdmmc->RESP1;
    return error;
}

// Uses a fixed argument. Per the header, getting no answer here is what marks a version 1 card.
uint32_t vexo_hal_sd_cmd_oper_cond(SDMMC_TypeDef* sdmmc) { return send(sdmmc, 8, 0x1AA, Response::R7); }

// Puts the RCA in the upper 16 bits. It must come directly before each application command.
uint32_t vexo_hal_sd_cmd_app_command(SDMMC_TypeDef* sdmmc, uint32_t rca) {
    return send(sdmmc, 55, rca << 16, Response::R1);
}

uint32_t vexo_hal_sd_cmd_app_oper_command(SDMMC_TypeDef* sdmmc, uint32_t argument, uint32_t* ocr) {
    const uint32_t error = send(sdmmc, 41, argument, Response::R3);
    if (error == VexoHalSdErrorNone) *ocr = sdmmc->RESP1;
    return error;
}

uint32_t vexo_hal_sd_cmd_send_cid(SDMMC_TypeDef* sdmmc, uint32_t cid[4]) {
    const uint32_t error = send(sdmmc, 2, 0, Response::R2);
    if (error == VexoHalSdErrorNone) read_long(sdmmc, cid);
    return error;
}

// Here the SD card proposes its own RCA, which arrives in the upper half of R6.
uint32_t vexo_hal_sd_cmd_set_rel_add(SDMMC_TypeDef* sdmmc, uint16_t* rca) {
    const uint32_t error = send(sdmmc, 3, 0, Response::R6);
    if (error == VexoHalSdErrorNone) *rca = static_cast<uint16_t>(sdmmc->RESP1 >> 16);
    return error;
}

// For MMC the host assigns the RCA, and the card answers with a plain R1.
uint32_t vexo_hal_sd_cmd_set_rel_add_mmc(SDMMC_TypeDef* sdmmc, uint16_t rca) {
    return send(sdmmc, 3, uint32_t{rca} << 16, Response::R1);
}

uint32_t vexo_hal_sd_cmd_send_csd(SDMMC_TypeDef* sdmmc, uint32_t rca, uint32_t csd[4]) {
    const uint32_t error = send(sdmmc, 9, rca << 16, Response::R2);
    if (error == VexoHalSdErrorNone) read_long(sdmmc, csd);
    return error;
}

uint32_t vexo_hal_sd_cmd_sel_desel(SDMMC_TypeDef* sdmmc, uint32_t rca) {
    return send(sdmmc, 7, rca << 16, Response::R1b);
}

uint32_t vexo_hal_sd_cmd_send_status(SDMMC_TypeDef* sdmmc, uint32_t rca, uint32_t* status) {
    const uint32_t error = send(sdmmc, 13, rca << 16, Response::R1);
    if (error == VexoHalSdErrorNone) *status = sdmmc->RESP1;
    return error;
}

uint32_t vexo_hal_sd_cmd_block_length(SDMMC_TypeDef* sdmmc, uint32_t length) {
    return send(sdmmc, 16, length, Response::R1);
}

// Data commands set CMDTRANS, so vexo_hal_sd_cmd_config_data must already have armed the data path
// before they are sent.
uint32_t vexo_hal_sd_cmd_read_single_block(SDMMC_TypeDef* sdmmc, uint32_t address) {
    return send(sdmmc, 17, address, Response::R1, true);
}

uint32_t vexo_hal_sd_cmd_read_multi_block(SDMMC_TypeDef* sdmmc, uint32_t address) {
    return send(sdmmc, 18, address, Response::R1, true);
}

uint32_t vexo_hal_sd_cmd_write_single_block(SDMMC_TypeDef* sdmmc, uint32_t address) {
    return send(sdmmc, 24, address, Response::R1, true);
}

uint32_t vexo_hal_sd_cmd_write_multi_block(SDMMC_TypeDef* sdmmc, uint32_t address) {
    return send(sdmmc, 25, address, Response::R1, true);
}

uint32_t vexo_hal_sd_cmd_stop_transfer(SDMMC_TypeDef* sdmmc) {
    return send(sdmmc, 12, 0, Response::R1b, false, true);
}

// Masks status bit 31, which would otherwise be reported as VexoHalSdErrorAddrOutOfRange when a
// multi-block read is stopped at the card's last block.
uint32_t vexo_hal_sd_cmd_stop_read_at_card_end(SDMMC_TypeDef* sdmmc) {
    constexpr uint32_t kOutOfRange = 1U << 31;
    return send(sdmmc, 12, 0, Response::R1b, false, true, kOutOfRange);
}

// Disarms even when the stop command fails, and returns the stop command's error.
uint32_t vexo_hal_sd_cmd_abort_data(SDMMC_TypeDef* sdmmc) {
    const uint32_t error = vexo_hal_sd_cmd_stop_transfer(sdmmc);
    vexo_hal_sd_cmd_disarm_data(sdmmc);
    return error;
}

// Index 6 is used three ways in this file: here with a plain R1, with a data phase in
// switch_function, and with R1b in vexo_hal_sd_cmd_switch.
uint32_t vexo_hal_sd_cmd_bus_width(SDMMC_TypeDef* sdmmc, uint32_t width) {
    return send(sdmmc, 6, width, Response::R1);
}

uint32_t vexo_hal_sd_cmd_send_scr(SDMMC_TypeDef* sdmmc) { return send(sdmmc, 51, 0, Response::R1, true); }

uint32_t vexo_hal_sd_cmd_status_register(SDMMC_TypeDef* sdmmc) { return send(sdmmc, 13, 0, Response::R1, true); }

uint32_t vexo_hal_sd_cmd_switch_function(SDMMC_TypeDef* sdmmc, uint32_t argument) {
    return send(sdmmc, 6, argument, Response::R1, true);
}

uint32_t vexo_hal_sd_cmd_switch(SDMMC_TypeDef* sdmmc, uint32_t argument) {
    return send(sdmmc, 6, argument, Response::R1b);
}

// Reuses index 8, the same index as vexo_hal_sd_cmd_oper_cond, but here with a data phase and an
// R1 response.
uint32_t vexo_hal_sd_cmd_send_ext_csd(SDMMC_TypeDef* sdmmc) { return send(sdmmc, 8, 0, Response::R1, true); }

}  // extern "C"
