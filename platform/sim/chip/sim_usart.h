// The six USART/UART ports of the simulated STM32U5 (USART1, USART2, USART3, UART4,
// UART5, USART6, index 0 to 5), register-level: the frame format from CR1/CR2, the rate
// from BRR, PRESC and OVER8 at the kernel clock RCC selects, transmit and receive FIFOs,
// TEACK/REACK, auto-baud detection, overrun, and the error flags. Each port is an
// endpoint of a wire (sim_uart_line.h): connect a device model to it with
// sim_uart_connect(sim_usart_endpoint(i), device). USART6 starts out joined to the log
// terminal (sim_log_terminal.h).
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_USART_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_USART_H

#include "platform/sim/wiring/sim_uart_line.h"


// The rate the port's registers give now, in bits per second (0 when BRR is unusable).
double sim_usart_baud(int index);

// The next frame the port receives carries this error (the byte still arrives).
enum class SimUsartError { Noise, Framing, Parity };
void sim_usart_inject_rx_error(int index, SimUsartError error);

// Runs virtual time until every port has sent what its transmitter holds: a halted
// core stops feeding the ports, but they still finish their FIFOs.
void sim_usart_drain();

#endif
