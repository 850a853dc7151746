#include "platform/sim/board/sim_si917.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "platform/sim/board/sim_board.h"
#include "platform/sim/wiring/sim_pins.h"
#include "platform/sim/board/sim_kermit_receiver.h"
#include "platform/sim/wiring/sim_uart_line.h"
#include "platform/sim/sim_time.h"

namespace {

constexpr int kUsart2 = 1;
constexpr int kPortA = 0;
constexpr int kPortC = 2;
constexpr int kResetPin = 4;       // PA4
constexpr int kBootSelectPin = 7;  // PC7

constexpr uint32_t kStartBaud = 115200;
constexpr uint64_t kBootNs = 30'000'000;          // from reset release to a listening boot loader
constexpr uint64_t kKeyThinkNs = 50'000;          // between a key and the answer to it
constexpr uint64_t kLeaderEchoNs = 200'000;       // between the host's leader and ours at a new rate
constexpr uint64_t kRateSettleNs = 20'000'000;    // after confirming a rate, before the menu
constexpr uint64_t kEndlessLineNs = 50'000'000;   // between lines of endless start-up text
constexpr long kOverrunByte = 2000;               // the byte lost when the rate is too high
constexpr uint64_t kPromptPauseNs = 40'000'000;   // in the middle of a prompt, when it splits them
constexpr uint64_t kSlowByteNs = 1'000'000;       // from byte to byte, when its output is slow
constexpr int kPause = -1;                        // in the output queue: a pause, not a byte

// Keys of the baud menu, as the boot loader lists them.
constexpr std::array<uint32_t, 6> kBaudKeys = {9600, 38400, 230400, 460800, 921600, 115200};

const char* const kWakeText =
    "\r\n\r\nSiWx917 Boot Loader\r\n"
    "ROM version 1.6.2 (build 0412)\r\n"
    "Enter 'U' to select the UART host interface\r\n";

const char* const kMainMenu =
    "\r\n"
    "WELCOME TO SiWx917 BOOT LOADER\r\n"
    "Firmware version : 1.6.2.0.412\r\n"
    "Chip : SiWG917M111MGTBA   Flash : 8 MB   PSRAM : 2 MB\r\n"
    "\r\n"
    "1 Load Default Wireless Firmware\r\n"
    "A Load Wireless Firmware (Image No : 0-f)\r\n"
    "B Burn Wireless Firmware (Image No : 0-f)\r\n"
    "5 Select Default Wireless Firmware (Image No : 0-f)\r\n"
    "K Check Wireless Firmware Integrity (Image No : 0-f)\r\n"
    "4 Burn M4 Image (Image No : 1-f)\r\n"
    "7 Enable/Disable M4 Auto Boot\r\n"
    "b Change UART Baud Rate\r\n"
    "I Show Flash Image Table\r\n"
    "Z Clear Flash Image Table\r\n"
    "\r\n"
    "Enter Next Command\r\n";

const char* const kBaudMenu =
    "\r\n"
    "Select UART Baud Rate\r\n"
    "0 9600\r\n"
    "1 38400\r\n"
    "2 230400\r\n"
    "3 460800\r\n"
    "4 921600\r\n"
    "5 115200\r\n";

const char* const kEndlessLine = "QSPI: flash not ready, status 0x00, retrying\r\n";

// Its status log, printed before its prompts when it chatters: the flash image table.
std::string chatter_text() {
  std::string text = "\r\nFlash image table\r\n";
  const char* const digits = "0123456789abcdef";
  for (int slot = 0; slot < 16; ++slot) {
    text += std::string("  image ") + digits[slot] + ": " + (slot == 0 ? "NWP " : slot == 1 ? "M4  " : "none") +
            "  offset 0x" + std::string(1, digits[slot]) + "00000  size 0x00000000  crc 0x00000000\r\n";
  }
  return text;
}

const char* const kChatterTail = "QSPI: flash ready, 8 MB, 2048 sectors; PSRAM ready, 2 MB; watchdog armed\r\n";

enum class Mode {
  Off,           // held in reset
  Application,   // running its firmware: quiet on this port
  WaitWake,      // boot loader: waits for the host's first byte
  WaitLeader,    // waits for 'U'
  Menu,          // takes a command key
  BaudMenu,      // takes a rate key
  BaudLeader,    // at the new rate: waits for the host's 'U'
  BaudConfirm,   // waits for the host's next 'U'
  ImageNumber,   // takes the image number
  Kermit,        // receives the image
  Installing,
  Endless,
};

// The chip's flash: installed images, whatever model is attached.
std::array<std::string, 2> g_installed;
std::vector<SimSi917Install> g_installs;

// The main menu's lines the host waits for.
const std::vector<std::string> kMenuPrompts = {"Change UART Baud Rate", "Enter Next Command"};

bool is_hex_digit(uint8_t key) { return (key >= '0' && key <= '9') || (key >= 'a' && key <= 'f'); }

class Si917 : public SimUartEndpoint {
 public:
  explicit Si917(const SimSi917Config& config) : config_(config) {
    // The chip's own pull-ups hold both lines high while the host leaves them alone.
    sim_gpio_drive(kPortA, kResetPin, SimGpioDrive::High);
    sim_gpio_drive(kPortC, kBootSelectPin, SimGpioDrive::High);
    reset_watch_ = sim_gpio_watch(kPortA, kResetPin, [this](bool level) { level ? release() : hold(); });
    sim_uart_connect(sim_usart_endpoint(kUsart2), *this);
    set_rate(kStartBaud);
    mode_ = Mode::Application;
  }

  ~Si917() override {
    hold();
    sim_gpio_unwatch(reset_watch_);
    sim_uart_disconnect(sim_usart_endpoint(kUsart2), *this);
  }

  // What the co-processor does with a byte reaches the chip only through its own line.
  bool rx_seen_by_cpu() const override { return false; }

  std::optional<SimUartFormat> rx_start(const SimUartLine&, double) override {
    if (mode_ == Mode::Off) return std::nullopt;
    return format_;
  }

  void rx_frame(const SimUartRxFrame& frame) override {
    const auto byte = static_cast<uint8_t>(frame.data);
    if (mode_ == Mode::Kermit) return take_transfer_byte(byte);
    if (frame.framing_error) return;  // line noise, not a key
    switch (mode_) {
      case Mode::WaitWake:
        if (config_.silent) return;
        mode_ = Mode::WaitLeader;
        show(kWakeText, {"Enter 'U'"});
        return;
      case Mode::WaitLeader:
        if (byte != 'U') return;
        if (config_.endless_text) {
          mode_ = Mode::Endless;
          endless();
          return;
        }
        mode_ = Mode::Menu;
        event("main menu");
        show(kMainMenu, kMenuPrompts);
        return;
      case Mode::BaudMenu:
        // The new rate takes at once: the host follows with its leader at that rate.
        if (byte >= '0' && byte < '0' + static_cast<int>(kBaudKeys.size())) {
          set_rate(kBaudKeys[byte - '0']);
          mode_ = Mode::BaudLeader;
          event("rate " + std::to_string(rate_));
          return;
        }
        return key(byte);
      case Mode::BaudLeader:
        if (byte != 'U' || config_.ignore_baud_change) return;
        mode_ = Mode::BaudConfirm;
        think_ = sim_time_schedule_in(kLeaderEchoNs, [this] { say("U"); });
        return;
      case Mode::BaudConfirm:
        if (byte != 'U') return;
        mode_ = Mode::Menu;
        event("rate confirmed");
        show("\r\nBaud Rate was updated successfully!\r\n", {"Baud Rate was updated successfully!"});
        think_ = sim_time_schedule_in(kRateSettleNs, [this] { show(kMainMenu, kMenuPrompts); });
        return;
      case Mode::Menu:
      case Mode::ImageNumber: return key(byte);
      default: return;
    }
  }

  std::array<std::string, 2> images_;
  std::vector<std::string> events_;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;

 private:
  void event(const std::string& text) { events_.push_back(text); }

  void set_rate(uint32_t baud) {
    rate_ = baud;
    format_ = SimUartFormat::at_baud(baud);
  }

  void hold() {
    mode_ = Mode::Off;
    out_.clear();
    keys_.clear();
    sim_time_cancel(out_event_);
    sim_time_cancel(think_);
    sim_time_cancel(silence_);
    receiver_.reset();
  }

  void release() {
    const bool boot_loader = !sim_gpio_level(kPortC, kBootSelectPin);
    set_rate(kStartBaud);
    if (!boot_loader) {
      mode_ = Mode::Application;
      event("application");
      return;
    }
    think_ = sim_time_schedule_in(kBootNs, [this] {
      mode_ = Mode::WaitWake;
      event("boot loader");
    });
  }

  // Keys wait in the receive buffer until the boot loader's text is out.
  void key(uint8_t byte) {
    keys_.push_back(byte);
    if (output_idle() && !sim_time_is_scheduled(think_)) next_key();
  }

  bool output_idle() const { return out_.empty() && !sim_time_is_scheduled(out_event_); }

  void next_key() {
    if (keys_.empty()) return;
    think_ = sim_time_schedule_in(kKeyThinkNs, [this] {
      const uint8_t byte = keys_.front();
      keys_.pop_front();
      command(byte);
      if (output_idle()) next_key();
    });
  }

  void command(uint8_t byte) {
    if (mode_ == Mode::ImageNumber) return image_number(byte);
    if (mode_ != Mode::Menu) return;
    switch (byte) {
      case 'B':
        slot_ = SimSi917Slot::Radio;
        mode_ = Mode::ImageNumber;
        show("B\r\nEnter Wireless Image No(0-f)", {"Enter Wireless Image No(0-f)"});
        return;
      case '4':
        slot_ = SimSi917Slot::M4;
        mode_ = Mode::ImageNumber;
        show("4\r\nEnter M4 Image No(1-f)", {"Enter M4 Image No(1-f)"});
        return;
      case 'b':
        mode_ = Mode::BaudMenu;
        // No chatter here: the host follows with its leader at the new rate at once.
        show(std::string("b") + kBaudMenu, {"5 115200"}, false);
        return;
      default: return;  // not a command of this menu
    }
  }

  void image_number(uint8_t byte) {
    const bool radio = slot_ == SimSi917Slot::Radio;
    if (!is_hex_digit(byte) || (!radio && byte == '0')) {
      mode_ = Mode::Menu;
      say(std::string("\r\nInvalid Image No\r\n") + kMainMenu);
      return;
    }
    event(std::string("image slot ") + (radio ? "B" : "4") + static_cast<char>(byte));
    mode_ = Mode::Kermit;
    transfer_bytes_ = 0;
    bytes_in_ = 0;
    bytes_out_ = 0;
    SimKermitReceiver::Options options;
    options.nak_data_packet = config_.nak_data_packet;
    options.model = "917";
    receiver_ = std::make_unique<SimKermitReceiver>(options);
    receiver_->send = [this](const std::string& bytes) {
      bytes_out_ += bytes.size();
      say(bytes);
      watch_silence();
    };
    const std::string prompt = radio ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps) ";
    show(std::string(1, static_cast<char>(byte)) + "\r\n" + prompt, {prompt});
  }

  void take_transfer_byte(uint8_t byte) {
    const long index = transfer_bytes_++;
    bytes_in_++;
    if (index == config_.corrupt_kermit_byte) byte ^= 0x04;
    if (config_.max_transfer_baud != 0 && rate_ > config_.max_transfer_baud && index == kOverrunByte) return;
    const size_t refused = receiver_->rejected().size();
    receiver_->feed(byte);
    watch_silence();
    if (receiver_->rejected().size() != refused) event("nak: " + receiver_->rejected().back());
    if (receiver_->state() != SimKermitReceiver::State::Done) return;
    const auto slot = static_cast<size_t>(slot_);
    images_[slot] = receiver_->data();
    event("received " + std::to_string(images_[slot].size()) + " bytes");
    mode_ = Mode::Installing;
    if (config_.announce_install) say("\r\nImage received, installing...\r\n");
    const size_t install = g_installs.size();
    g_installs.push_back(SimSi917Install{slot_, sim_time_now_ns(), kSimTimeNever, false});
    think_ = sim_time_schedule_in(config_.install_ns, [this, slot, install] {
      mode_ = Mode::Menu;
      g_installs[install].end_ns = sim_time_now_ns();
      if (config_.install_fails) {
        event("install failed");
        show(std::string("\r\nUpgradation Failed\r\n") + kMainMenu, {"Upgradation Failed"});
        return;
      }
      g_installed[slot] = images_[slot];
      g_installs[install].installed = true;
      event("installed");
      show(std::string("\r\nUpgradation Successful\r\n") + kMainMenu, {"Upgradation Successful"});
    });
  }

  void endless() {
    say(kEndlessLine);
    think_ = sim_time_schedule_in(kEndlessLineNs, [this] { endless(); });
  }

  // Text with prompts the host waits for, and what the behaviours add around it: the
  // status log before (when `chatty`), a pause in the middle of each prompt.
  void show(const std::string& text, const std::vector<std::string>& prompts, bool chatty = true) {
    const bool chatter = config_.chatter && chatty;
    if (chatter) say(chatter_text());
    size_t from = 0;
    for (const std::string& prompt : prompts) {
      const size_t at = text.find(prompt, from);
      if (!config_.split_prompts || at == std::string::npos) continue;
      const size_t middle = at + prompt.size() / 2;
      say(text.substr(from, middle - from));
      out_.push_back(kPause);
      from = middle;
    }
    say(text.substr(from));
    if (chatter) say(kChatterTail);
  }

  void say(const std::string& text) {
    out_.insert(out_.end(), text.begin(), text.end());
    if (!sim_time_is_scheduled(out_event_)) send_next();
  }

  void send_next() {
    if (out_.empty()) {
      if (!sim_time_is_scheduled(think_)) next_key();
      return;
    }
    const int next = out_.front();
    out_.pop_front();
    if (next == kPause) {
      out_event_ = sim_time_schedule_in(kPromptPauseNs, [this] { send_next(); });
      return;
    }
    const auto byte = static_cast<uint8_t>(next);
    uint64_t free_at = tx_line().send(format_.word_for(byte), format_);
    if (config_.slow_output) free_at = std::max(free_at, sim_time_now_ns() + kSlowByteNs);
    out_event_ = sim_time_schedule_at(free_at, [this] { send_next(); });
  }

  // The receiver's time-out runs from the sender's last byte or its own last answer.
  void watch_silence() {
    sim_time_cancel(silence_);
    if (!receiver_->waiting() || receiver_->timeout_ns() == 0) return;
    silence_ = sim_time_schedule_in(receiver_->timeout_ns(), [this] {
      receiver_->silence();
      if (!receiver_->rejected().empty()) event("nak: " + receiver_->rejected().back());
    });
  }

  SimSi917Config config_;
  Mode mode_ = Mode::Off;
  uint32_t rate_ = kStartBaud;
  SimUartFormat format_;
  std::deque<int> out_;  // bytes, and kPause
  std::deque<uint8_t> keys_;
  SimEventId out_event_;
  SimEventId think_;
  SimEventId silence_;
  int reset_watch_ = -1;
  SimSi917Slot slot_ = SimSi917Slot::Radio;
  std::unique_ptr<SimKermitReceiver> receiver_;
  long transfer_bytes_ = 0;
};

// Not destroyed at exit: the models it unhooks from may already be gone by then.
Si917* g_chip = nullptr;
const std::string kNoImage;
const std::vector<std::string> kNoEvents;

}  // namespace

void sim_si917_attach(const SimSi917Config& config) {
  sim_si917_detach();
  g_chip = new Si917(config);
}

void sim_si917_detach() {
  delete g_chip;
  g_chip = nullptr;
}

const std::string& sim_si917_image(SimSi917Slot slot) {
  return g_chip != nullptr ? g_chip->images_[static_cast<size_t>(slot)] : kNoImage;
}

bool sim_si917_installed(SimSi917Slot slot) { return !g_installed[static_cast<size_t>(slot)].empty(); }

const std::string& sim_si917_installed_image(SimSi917Slot slot) { return g_installed[static_cast<size_t>(slot)]; }

const std::vector<SimSi917Install>& sim_si917_installs() { return g_installs; }

void sim_si917_state_write(std::string& out) {
  for (const std::string& image : g_installed) {
    const uint64_t size = image.size();
    sim_state_put(out, &size, sizeof size);
    sim_state_put(out, image.data(), image.size());
  }
}

bool sim_si917_state_read(const std::string& in, size_t& at) {
  for (std::string& image : g_installed) {
    uint64_t size = 0;
    if (!sim_state_get(in, at, &size, sizeof size) || size > in.size() - at) return false;
    image.assign(in, at, size);
    at += size;
  }
  return true;
}

const std::vector<std::string>& sim_si917_events() { return g_chip != nullptr ? g_chip->events_ : kNoEvents; }

uint64_t sim_si917_transfer_bytes_in() { return g_chip != nullptr ? g_chip->bytes_in_ : 0; }

uint64_t sim_si917_transfer_bytes_out() { return g_chip != nullptr ? g_chip->bytes_out_ : 0; }
