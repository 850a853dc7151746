// The serial terminal on the device's log pins (USART6 TX): it decodes the line at
// 230400 baud, 8 data bits, no parity, one stop bit, and shows every byte it receives
// on the board's console, garbage included when the port sends at another rate.
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_LOG_TERMINAL_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_LOG_TERMINAL_H

#include "platform/sim/wiring/sim_uart_line.h"

constexpr double kSimLogTerminalBaud = 230400;

SimUartPeer& sim_log_terminal();

#endif
