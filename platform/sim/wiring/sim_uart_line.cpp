/*
 * Models a one-direction serial wire as a queue of sent frames that the receiver reads by sampling
 * levels at its own bit rate. send appends a frame, traces it and, if the receiver is idle, arms
 * it at the next falling edge. arm asks the receiver for its format at that edge and schedules
 * sample at the middle of the first stop bit. sample decodes the bits, delivers the frame and arms
 * again from the stop sample. frames_, receiving_ and rearm_at_ are shared by these steps, and
 * prune drops frames that end before the point where sampling resumes.
 */
#include "platform/sim/wiring/sim_uart_line.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Rounds a fractional time up to whole nanoseconds, so an event never fires before the instant it
// stands for; negative times become 0.
uint64_t event_time(double t_ns) { return static_cast<uint64_t>(std::ceil(std::max(0.0, t_ns))); }

}  // namespace

SimUartFormat SimUartFormat::at_baud(double baud, int data_bits, SimUartParity parity, int stop_halves) {
  SimUartFormat format;
  // Example: 115200 baud gives about 8680.6 ns per bit; a rate of zero or below leaves bit_ns 0,
  // which arm and SimUartPeer::rx_start treat as not running.
  format.bit_ns = baud > 0 ? 1e9 / baud : 0;
  format.word_bits = data_bits + (parity == SimUartParity::None ? 0 : 1);
  format.parity = parity;
  format.stop_halves = stop_halves;
  return format;
}

uint32_t SimUartFormat::word_for(uint32_t data) const {
  const int bits = data_bits();
  data &= (1U << bits) - 1U;
  if (parity == SimUartParity::None) return data;
  // The parity bit makes the count of ones even (Even) or odd (Odd): with 8 data bits and Even,
  // data 0x07 has three ones, so the bit is 1 and the word is 0x107.
  const bool odd_ones = std::popcount(data) & 1;
  const bool parity_bit = parity == SimUartParity::Even ? odd_ones : !odd_ones;
  return data | (static_cast<uint32_t>(parity_bit) << bits);
}

uint64_t SimUartLine::send(uint32_t word, const SimUartFormat& format) {
  // A frame starts now or, if the line is still busy, right after the last frame's stop bits, so
  // words sent together go out back to back.
  const double start = static_cast<double>(std::max(sim_time_now_ns(), busy_until_));
  // Without a receiver nothing will ever sample older frames, so they are dropped.
  if (receiver_ == nullptr) frames_.clear();
  // Shifting the word up leaves bit 0 clear as the start bit; count covers the start and word
  // bits, the stop bits being the high level after them.
  frames_.push_back({start, format.bit_ns, word << 1, 1 + format.word_bits});
  trace(frames_.back());
  busy_until_ = event_time(start + format.frame_ns());
  // An idle receiver is armed at the first falling edge since it last looked; a busy one arms
  // itself again from sample.
  if (receiver_ != nullptr && !receiving_) {
    if (auto edge = falling_edge_at_or_after(rearm_at_)) arm(*edge);
  }
  return busy_until_;
}

void SimUartLine::trace(const Frame& frame) const {
  const SimSignalId pins[] = {signal_, receiver_ != nullptr ? receiver_->rx_signal() : kSimNoSignal};
  for (SimSignalId pin : pins) {
    if (pin == kSimNoSignal) continue;
    if (!sim_signal_recorded(pin)) {
      // Only the level after the frame matters to a pin nobody records: the stop level.
      sim_signal_set(pin, static_cast<uint64_t>(std::llround(frame.start + frame.count * frame.bit_ns)), true);
      continue;
    }
    // Sets the level at each bit boundary; k == count is the frame's end, where the line returns
    // to the stop level.
    for (int k = 0; k <= frame.count; ++k) {
      const bool level = k == frame.count || ((frame.bits >> k) & 1U);  // then the stop level
      sim_signal_set(pin, static_cast<uint64_t>(std::llround(frame.start + k * frame.bit_ns)), level);
    }
  }
}

void SimUartLine::set_receiver(SimUartReceiver* receiver) {
  // Cancels any pending start or sample event so no callback reaches the old receiver; the new
  // receiver is armed by the next send, not here.
  sim_time_cancel(event_);
  receiver_ = receiver;
  receiving_ = false;
  rearm_at_ = static_cast<double>(sim_time_now_ns());
  prune(rearm_at_);
}

bool SimUartLine::level(double t_ns) const {
  for (const Frame& f : frames_) {
    if (t_ns < f.start || t_ns >= f.start + f.count * f.bit_ns) continue;
    // Truncation picks the bit-time holding t_ns: 1.5 bits after the start gives index 1, the
    // first word bit.
    const int index = static_cast<int>((t_ns - f.start) / f.bit_ns);
    return (f.bits >> index) & 1U;
  }
  // Stop bits and idle time, outside every frame, read high.
  return true;
}

std::optional<double> SimUartLine::falling_edge_at_or_after(double t_ns) const {
  for (const Frame& f : frames_) {
    // A frame's start bit always follows a high level, so its start is an edge; inside the frame
    // only a 1 followed by a 0 falls.
    if (f.start >= t_ns) return f.start;
    for (int i = 1; i < f.count; ++i) {
      const double edge = f.start + i * f.bit_ns;
      if (edge >= t_ns && ((f.bits >> (i - 1)) & 1U) && !((f.bits >> i) & 1U)) return edge;
    }
  }
  return std::nullopt;
}

std::optional<double> SimUartLine::rising_edge_after(double t_ns) const {
  for (const Frame& f : frames_) {
    for (int i = 1; i <= f.count; ++i) {
      const bool before = (f.bits >> (i - 1)) & 1U;
      // The last bit is followed by the stop level, so a frame ending in 0 rises at its end.
      const bool after = i == f.count ? true : ((f.bits >> i) & 1U);
      const double edge = f.start + i * f.bit_ns;
      if (edge > t_ns && !before && after) return edge;
    }
  }
  return std::nullopt;
}

SimEventId SimUartLine::schedule_for_receiver(double at_ns, std::function<void()> callback) {
  // Events for a receiver the running code cannot see use the unseen schedule, which does not end
  // a polling loop's skip.
  return receiver_->rx_seen_by_cpu() ? sim_time_schedule_at(event_time(at_ns), std::move(callback))
                                     : sim_time_schedule_unseen_at(event_time(at_ns), std::move(callback));
}

void SimUartLine::arm(double edge_ns) {
  // receiving_ stays true until sample runs or the edge is ignored, so send does not arm a second
  // time meanwhile.
  receiving_ = true;
  event_ = schedule_for_receiver(edge_ns, [this, edge_ns] {
    std::optional<SimUartFormat> format = receiver_->rx_start(*this, edge_ns);
    if (!format || format->bit_ns <= 0) {
      // Nobody listens: the next edge may find the receiver on.
      receiving_ = false;
      // Looking from just after the edge keeps falling_edge_at_or_after, which includes its bound,
      // from returning the same edge again.
      rearm_at_ = std::nextafter(edge_ns, edge_ns + 1);
      if (auto next = falling_edge_at_or_after(rearm_at_)) arm(*next);
      return;
    }
    // The stop sample is the middle of the first stop bit: start bit plus word bits plus half a
    // bit, e.g. 9.5 bit-times for 8 data bits without parity.
    const double stop_sample = edge_ns + (format->word_bits + 1.5) * format->bit_ns;
    event_ = schedule_for_receiver(stop_sample, [this, edge_ns, f = *format] { sample(edge_ns, f); });
  });
}

void SimUartLine::sample(double edge_ns, SimUartFormat format) {
  // Samples the middle of bit k at the receiver's own rate, so against a sender a few percent off,
  // the later samples drift into neighbouring bits.
  auto bit_at = [&](int k) { return level(edge_ns + (k + 0.5) * format.bit_ns); };
  receiving_ = false;
  if (bit_at(0)) {
    // A glitch, not a start bit: look again half a bit later.
    rearm_at_ = edge_ns + 0.5 * format.bit_ns;
  } else {
    uint32_t word = 0;
    for (int k = 0; k < format.word_bits; ++k) word |= static_cast<uint32_t>(bit_at(1 + k)) << k;
    SimUartRxFrame frame;
    // A low stop sample is a framing error; the word is still delivered.
    frame.framing_error = !bit_at(1 + format.word_bits);
    const int data_bits = format.data_bits();
    frame.data = word & ((1U << data_bits) - 1U);
    // Parity is checked by rebuilding the word from the received data and comparing it, parity bit
    // included.
    if (format.parity != SimUartParity::None) frame.parity_error = format.word_for(frame.data) != word;
    rearm_at_ = edge_ns + (format.word_bits + 1.5) * format.bit_ns;
    // Frames ending before the stop sample are no longer needed.
    prune(rearm_at_);
    receiver_->rx_frame(frame);
  }
  // Reached on both paths; receiver_ is read again because rx_frame may have disconnected the line
  // through set_receiver.
  if (!receiving_ && receiver_ != nullptr) {
    if (auto next = falling_edge_at_or_after(rearm_at_)) arm(*next);
  }
}

void SimUartLine::prune(double before_ns) {
  // Compares against the end of the start and word bits; the stop bits after them are high, the
  // same level as no frame.
  while (!frames_.empty() && frames_.front().start + frames_.front().count * frames_.front().bit_ns < before_ns) {
    frames_.pop_front();
  }
}

void sim_uart_connect(SimUartEndpoint& a, SimUartEndpoint& b) {
  a.tx_line().set_receiver(&b);
  b.tx_line().set_receiver(&a);
}

void sim_uart_disconnect(SimUartEndpoint& a, SimUartEndpoint& b) {
  a.tx_line().set_receiver(nullptr);
  b.tx_line().set_receiver(nullptr);
}

void SimUartPeer::send(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) queue_.push_back(format_.word_for(bytes[i]));
  // If a send_next is pending the new words wait for it; otherwise the line is idle and the first
  // goes out now.
  if (!sim_time_is_scheduled(next_)) send_next();
}

void SimUartPeer::send_next() {
  // An empty queue schedules nothing, so the next send starts the chain again.
  if (queue_.empty()) return;
  const uint32_t word = queue_.front();
  queue_.pop_front();
  const uint64_t free_at = tx_line().send(word, format_);
  // Putting the next byte on the line changes nothing the code sees before it arrives.
  next_ = sim_time_schedule_unseen_at(free_at, [this] { send_next(); });
}

std::optional<SimUartFormat> SimUartPeer::rx_start(const SimUartLine&, double) {
  // The peer takes every frame at its own fixed format and does not measure the line.
  if (format_.bit_ns <= 0) return std::nullopt;
  return format_;
}

void SimUartPeer::rx_frame(const SimUartRxFrame& frame) {
  if (on_receive) on_receive(frame);
}
