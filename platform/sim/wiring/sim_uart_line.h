// Asynchronous serial lines of the simulated board.
//
// A line carries one direction: the level its transmitter drives over time, as the
// frames it sent (start bit, data bits LSB first, parity, stop level). The receiver at
// the other end knows nothing of the sender's rate: it waits for a falling edge and
// samples the line in the middle of each of its own bit-times. At the same rate it sees
// the bytes; at a rate a few percent off its later samples slip into the neighbouring
// bits and it sees wrong bytes and framing errors, as on a real line.
//
// An endpoint (a USART of the chip, or a device model at the far end) owns the line it
// transmits on and receives from the line of its peer:
//
//   sim_uart_connect(usart_endpoint, terminal);   // each side at its own rate
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_UART_LINE_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_UART_LINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/sim/sim_time.h"
#include "platform/sim/sim_vcd.h"

enum class SimUartParity { None, Even, Odd };

// A frame format and rate. `word_bits` counts the data bits and the parity bit (the
// chip's word length); `stop_halves` is the stop length in half bits (1, 2, 3, 4).
struct SimUartFormat {
  double bit_ns = 0;  // 0: not running
  int word_bits = 8;
  SimUartParity parity = SimUartParity::None;
  int stop_halves = 2;

  static SimUartFormat at_baud(double baud, int data_bits = 8, SimUartParity parity = SimUartParity::None,
                               int stop_halves = 2);
  int data_bits() const { return parity == SimUartParity::None ? word_bits : word_bits - 1; }
  // The word on the line for `data` (parity in its top bit), and the frame's length.
  uint32_t word_for(uint32_t data) const;
  double frame_ns() const { return bit_ns * (1 + word_bits + stop_halves / 2.0); }
};

// What a receiver made of one frame. `data` is the word without its parity bit.
struct SimUartRxFrame {
  uint32_t data = 0;
  bool framing_error = false;
  bool parity_error = false;
};

class SimUartLine;

// The receiving side of a line.
class SimUartReceiver {
 public:
  virtual ~SimUartReceiver() = default;
  // A falling edge at `edge_ns` while the receiver is idle. Returns the format to take
  // the frame with, or nothing to ignore the edge (receiver off). The line holds the
  // whole frame that started there, so a receiver may measure it (auto-baud).
  virtual std::optional<SimUartFormat> rx_start(const SimUartLine& line, double edge_ns) = 0;
  // The frame is in: called at its stop bit's sample.
  virtual void rx_frame(const SimUartRxFrame& frame) = 0;
  // The signal the receiver's pin shows in traces (a port's RX), if any.
  virtual SimSignalId rx_signal() const { return kSimNoSignal; }
  // Whether the running code can see a frame come in: true for the chip's ports, false
  // for a device at the far end, whose answers reach the chip only through its own line,
  // pins or interrupts. The line's events for a receiver the code cannot see do not end
  // a polling loop's skip (sim_time_schedule_unseen_at).
  virtual bool rx_seen_by_cpu() const { return true; }
};

class SimUartLine {
 public:
  // Puts a frame on the line from now on; returns when the line is free for the next.
  uint64_t send(uint32_t word, const SimUartFormat& format);
  // The time the line is busy until (the end of the last frame's stop bits).
  uint64_t busy_until_ns() const { return busy_until_; }

  void set_receiver(SimUartReceiver* receiver);
  // The signal of the transmitter's pin in traces (a port's TX), if any.
  void set_signal(SimSignalId signal) { signal_ = signal; }

  // The level at `t_ns` (idle is high) and the first falling edge at or after `t_ns`.
  bool level(double t_ns) const;
  std::optional<double> falling_edge_at_or_after(double t_ns) const;
  // The first rising edge after `t_ns`, within the frames sent so far.
  std::optional<double> rising_edge_after(double t_ns) const;

 private:
  struct Frame {
    double start;
    double bit_ns;
    uint32_t bits;  // bit 0: start bit (0), then the word LSB first
    int count;      // start bit and word bits; stop bits are the idle level
  };
  void arm(double edge_ns);
  void sample(double edge_ns, SimUartFormat format);
  // An event of the receiver's, seen by the running code or not.
  SimEventId schedule_for_receiver(double at_ns, std::function<void()> callback);
  void prune(double before_ns);

  std::deque<Frame> frames_;
  uint64_t busy_until_ = 0;
  void trace(const Frame& frame) const;

  SimUartReceiver* receiver_ = nullptr;
  SimSignalId signal_ = kSimNoSignal;
  bool receiving_ = false;
  double rearm_at_ = 0;  // the receiver looks for the next start from here
  SimEventId event_;
};

// One end of a wire: it transmits on its own line and receives its peer's.
class SimUartEndpoint : public SimUartReceiver {
 public:
  SimUartLine& tx_line() { return tx_line_; }

 private:
  SimUartLine tx_line_;
};

// Joins two endpoints: each receives what the other sends.
void sim_uart_connect(SimUartEndpoint& a, SimUartEndpoint& b);
void sim_uart_disconnect(SimUartEndpoint& a, SimUartEndpoint& b);

// A device at the far end of a wire with a fixed format: bytes it sends go out back to
// back at its rate; bytes it receives (with their errors) go to `on_receive`.
class SimUartPeer : public SimUartEndpoint {
 public:
  explicit SimUartPeer(const SimUartFormat& format) : format_(format) {}
  void set_format(const SimUartFormat& format) { format_ = format; }
  const SimUartFormat& format() const { return format_; }
  void send(const void* data, size_t size);
  std::function<void(const SimUartRxFrame&)> on_receive;

  std::optional<SimUartFormat> rx_start(const SimUartLine& line, double edge_ns) override;
  void rx_frame(const SimUartRxFrame& frame) override;
  bool rx_seen_by_cpu() const override { return false; }

 private:
  void send_next();

  SimUartFormat format_;
  std::deque<uint32_t> queue_;
  SimEventId next_;
};

// The chip's USART/UART ports (USART1, USART2, USART3, UART4, UART5, USART6: index 0 to
// 5) as the ends of lines that the board's devices connect to.
constexpr int kSimUsartPorts = 6;
SimUartEndpoint& sim_usart_endpoint(int index);

#endif
