/*
 * Builds, on first use, one UART peer at the log terminal's baud rate that passes each received
 * frame's data to the console as one byte.
 */
#include "platform/sim/board/sim_log_terminal.h"

#include "platform/sim/sim_console.h"

SimUartPeer& sim_log_terminal() {
  static SimUartPeer peer = [] {
    SimUartPeer made(SimUartFormat::at_baud(kSimLogTerminalBaud));
    made.on_receive = [](const SimUartRxFrame& frame) {
      const auto byte = static_cast<char>(frame.data);
      sim_console_receive(&byte, 1);
    };
    return made;
  }();
  return peer;
}
