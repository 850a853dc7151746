/*
 * Bridges one simulated USART to a host pseudo-terminal. sim_uart_pty_open builds the terminal in
 * raw mode, puts a link to it, and creates the single global PtyBridge, which hooks itself onto
 * the port as its endpoint. A virtual-time poll every kPollNs first holds virtual time back to the
 * wall clock, then drains the non-blocking master into from_host_, starts a send chain if none
 * runs, and flushes to_host_. Bytes the port sends arrive through rx_frame and are written at
 * once. Bytes from the host go out one frame at a time, each scheduling the next at the time the
 * line is free again.
 */
#include "platform/sim/board/sim_uart_pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/sim/chip/sim_usart.h"
#include "platform/sim/sim_time.h"

namespace {

// The poll also paces against the wall clock, so this is how often the board may stop to wait for
// the host.
constexpr uint64_t kPollNs = 1'000'000;

class PtyBridge : public SimUartEndpoint {
 public:
  // Owns both descriptors and the link from here on: the destructor closes and unlinks them. Both
  // clocks are read together to give pace() its common zero.
  PtyBridge(int usart, int master, int slave, std::string name, std::string link)
      : usart_(usart), master_(master), slave_(slave), name_(std::move(name)), link_(std::move(link)) {
    sim_uart_connect(sim_usart_endpoint(usart_), *this);
    start_virtual_ = sim_time_now_ns();
    start_real_ = std::chrono::steady_clock::now();
    poll_ = sim_time_schedule_in(kPollNs, [this] { poll(); });
  }

  // Both events are cancelled before anything else, so no scheduled lambda can run on a deleted
  // bridge.
  ~PtyBridge() override {
    sim_time_cancel(poll_);
    sim_time_cancel(next_);
    sim_uart_disconnect(sim_usart_endpoint(usart_), *this);
    if (!link_.empty()) ::unlink(link_.c_str());
    ::close(slave_);
    ::close(master_);
  }

  const std::string& name() const { return name_; }

  // The rate is read anew for each frame, so a baud change applies from the next frame; with a
  // rate of zero or below no format is given.
  std::optional<SimUartFormat> rx_start(const SimUartLine&, double) override {
    const double baud = sim_usart_baud(usart_);
    if (baud <= 0) return std::nullopt;
    return SimUartFormat::at_baud(baud);
  }

  void rx_frame(const SimUartRxFrame& frame) override {
    to_host_.push_back(static_cast<char>(frame.data));
    flush();
  }

 private:
  // The one conversion between the clocks: the board may not run ahead of the host.
  void pace() {
    // Example: 5 ms of virtual time against 3 ms of real time sleeps 2 ms; when the host is ahead
    // nothing happens.
    const auto virtual_elapsed = std::chrono::nanoseconds(sim_time_now_ns() - start_virtual_);
    const auto real_elapsed = std::chrono::steady_clock::now() - start_real_;
    if (virtual_elapsed > real_elapsed) std::this_thread::sleep_for(virtual_elapsed - real_elapsed);
  }

  void poll() {
    pace();
    char buffer[4096];
    for (;;) {
      // The master is non-blocking, so the loop ends at the first read with nothing waiting or an
      // error.
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      from_host_.insert(from_host_.end(), buffer, buffer + n);
    }
    // A chain already scheduled picks up new bytes itself; starting a second would send two bytes
    // at once.
    if (!sim_time_is_scheduled(next_)) send_next();
    flush();
    // Rescheduled on every call, so an event is always pending while the bridge is open.
    poll_ = sim_time_schedule_in(kPollNs, [this] { poll(); });
  }

  void send_next() {
    const double baud = sim_usart_baud(usart_);
    if (from_host_.empty() || baud <= 0) return;  // a port that is off waits for the next poll
    const SimUartFormat format = SimUartFormat::at_baud(baud);
    const auto byte = static_cast<uint8_t>(from_host_.front());
    from_host_.pop_front();
    // send returns the virtual time the line is free again; scheduling the next byte then sends
    // the queue back to back at the port's rate.
    const uint64_t free_at = tx_line().send(format.word_for(byte), format);
    next_ = sim_time_schedule_at(free_at, [this] { send_next(); });
  }

  void flush() {
    while (!to_host_.empty()) {
      const ssize_t n = ::write(master_, to_host_.data(), to_host_.size());
      if (n <= 0) return;  // the host reads slowly: the rest goes at the next poll
      to_host_.erase(0, static_cast<size_t>(n));
    }
  }

  int usart_;
  int master_;
  int slave_;  // held open, so that a host program may close and reopen the terminal
  std::string name_;
  std::string link_;
  uint64_t start_virtual_ = 0;
  std::chrono::steady_clock::time_point start_real_;
  SimEventId poll_;
  SimEventId next_;
  std::deque<char> from_host_;
  std::string to_host_;
};

// Not destroyed at exit: the port it unhooks from may already be gone by then.
PtyBridge* g_bridge = nullptr;

// Must run right after the failing call, before anything else can change errno.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string sim_uart_pty_open(int usart_index, const std::string& link_path) {
  sim_uart_pty_close();
  // O_NONBLOCK here is what keeps poll() and flush() from ever stopping the simulation.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0) return system_error("cannot make a pseudo-terminal");
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    const std::string why = system_error("cannot unlock the pseudo-terminal");
    ::close(master);
    return why;
  }
  // ptsname's result is copied into a std::string at once, before another call can overwrite it.
  const std::string name = ::ptsname(master);
  const int slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    const std::string why = system_error("cannot open " + name);
    ::close(master);
    return why;
  }
  // Bytes pass unchanged: no echo, no line editing, no CR/LF translation.
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  struct stat info {};
  // lstat, not stat: a link whose target is gone still counts as a link and is replaced.
  if (::lstat(link_path.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      ::close(slave);
      ::close(master);
      return link_path + " exists and is not a link: give another name";
    }
    ::unlink(link_path.c_str());
  }
  if (::symlink(name.c_str(), link_path.c_str()) != 0) {
    const std::string why = system_error("cannot make the link " + link_path);
    ::close(slave);
    ::close(master);
    return why;
  }
  // On every failure above, the descriptors were closed here; from this point the bridge closes
  // them.
  g_bridge = new PtyBridge(usart_index, master, slave, name, link_path);
  return {};
}

std::string sim_uart_pty_name() { return g_bridge != nullptr ? g_bridge->name() : std::string(); }

// Deleting null does nothing, so closing when nothing is open is harmless.
void sim_uart_pty_close() {
  delete g_bridge;
  g_bridge = nullptr;
}
