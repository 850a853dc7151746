// A USART of the simulated board on a host pseudo-terminal, so that a real serial
// program (kermit, gkermit, socat, screen) can talk to the simulated device's port.
//
// The bridge is the one place where virtual time meets the host's: while it is open,
// virtual time runs no faster than the wall clock (the board waits for the host, never
// the other way round), and a byte from the host enters the line at the virtual time it
// was read, taking its frame time at the rate the port runs at. The bridge receives
// whatever the port sends at the port's own rate and writes it to the terminal at once.
// It polls the terminal every millisecond of virtual time, so the board is never idle
// while it is open.
//
//   sim_uart_pty_open(1, "/tmp/kestrum-usart2");   // USART2; a link to the terminal
//   // gkermit -r < /tmp/kestrum-usart2 > /tmp/kestrum-usart2
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_UART_PTY_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_UART_PTY_H

#include <string>

// Makes a pseudo-terminal in raw mode, puts a symbolic link to it at `link_path`
// (replacing an earlier link there, never another file) and joins it to the port in
// place of whatever was on its wire. Empty when done, else why not.
std::string sim_uart_pty_open(int usart_index, const std::string& link_path);
// The terminal's name (/dev/pts/N), empty when closed.
std::string sim_uart_pty_name();
void sim_uart_pty_close();

#endif
