/*
 * Models the flash controller and its array: key unlocking, page erase, quad-word and burst
 * programming through a write buffer, and option-byte programming, each lasting a scheduled
 * virtual time. 64-bit stores from sim_bus_write64 fill the buffer; a full buffer starts
 * programming. begin() logs every operation, sets BSY and schedules the completion that changes
 * the array, clears BSY and STRT and sets flags. running_ keeps the operation under way so a power
 * cut can leave it partly done. Tests set timing, size, option bytes and injected failures, and
 * load, save or snapshot the array.
 */
#include "platform/sim/chip/sim_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/chip/sim_fault.h"
#include "platform/sim/sim_time.h"

FLASH_TypeDef sim_FLASH;

namespace {

constexpr uint32_t kErrorFlags = FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGAERR |
                                 FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR | FLASH_NSSR_OPTWERR;
constexpr uint32_t kDefaultOptionBytes = 0x1FEFF8AA;  // the chip's delivery state: PA15 pull-up on

size_t size_of(uint16_t word) {
  // The size word counts KiB, rounded down to 16 KiB: 0x800 gives 128 * 16384 = 2 MiB. An
  // unprogrammed or zero word means 4 MiB.
  if (word == 0xFFFF || word == 0) return 0x400000;
  return size_t{word / 16U} * 16384U;
}

class FlashModel : public SimRegisterModel {
 public:
  FlashModel() {
    // The array starts fully erased (0xFF).
    resize();
    power_on();
    sim_reg_attach(&sim_FLASH, sizeof sim_FLASH, this);
  }

  void power_on() {
    std::memset(static_cast<void*>(&sim_FLASH), 0, sizeof sim_FLASH);
    // A reset leaves both controller and options locked; the key sequences must run again.
    sim_FLASH.NSCR.latch = FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
    sim_FLASH.OPTR.latch = option_bytes_;
    key_state_ = 0;
    option_key_state_ = 0;
    keys_blocked_ = false;
    buffered_ = 0;
  }

  void resize() { array_.assign(size_of(size_word_), 0xFF); }

  // BSY, WDW and the flags change with the operations' events and the code's writes.
  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      // Key writes act only on the unlock sequence; the registers read back zero.
      case offsetof(FLASH_TypeDef, NSKEYR): unlock_step(value); return 0;
      case offsetof(FLASH_TypeDef, OPTKEYR): option_unlock_step(value); return 0;
      case offsetof(FLASH_TypeDef, NSSR): {
        // Flags clear by writing 1; BSY and WDW are the hardware's.
        const uint32_t cleared = value & (kErrorFlags | FLASH_NSSR_EOP);
        // Writing EOP and BSY together clears only EOP.
        return latched & ~cleared;
      }
      case offsetof(FLASH_TypeDef, NSCR): return control(value, latched);
      case offsetof(FLASH_TypeDef, OPTR):
        // OPTR ignores writes while OPTLOCK is set.
        return (sim_FLASH.NSCR.latch & FLASH_NSCR_OPTLOCK) ? latched : value;
      default: return value;
    }
  }

  void power_cut();

  // A 64-bit store into the flash address range.
  void store(uint32_t address, uint64_t value) {
    // A store must be 8-byte aligned and lie wholly in the array, otherwise it is a precise bus
    // fault at that address.
    if (address < kSimFlashBase || address - kSimFlashBase + 8 > array_.size() || (address & 7) != 0) {
      sim_fault_raise_bus(SCB_CFSR_PRECISERR, true, address);
      return;
    }
    const uint32_t cr = sim_FLASH.NSCR.latch;
    // Storing while locked, without PG or while busy is a sequence error and drops what was
    // buffered.
    if ((cr & FLASH_NSCR_LOCK) || !(cr & FLASH_NSCR_PG) || busy()) {
      flag(FLASH_NSSR_PGSERR);
      buffered_ = 0;
      return;
    }
    const uint32_t size = (cr & FLASH_NSCR_BWR) ? 128 : 16;
    // The first double-word must be aligned to the buffer size, later ones consecutive: with BWR
    // clear, a buffer starting at base+0x10 needs its next store at base+0x18, which fills 16
    // bytes and starts programming.
    const bool in_sequence = buffered_ == 0 ? address % size == 0 : address == buffer_address_ + 8 * buffered_;
    // Switching BWR halfway through a buffer also counts as an alignment error.
    if (!in_sequence || (buffered_ != 0 && size != buffer_size_)) {
      flag(FLASH_NSSR_PGAERR);
      buffered_ = 0;
      sim_FLASH.NSSR.latch &= ~FLASH_NSSR_WDW;
      return;
    }
    if (buffered_ == 0) {
      buffer_address_ = address;
      buffer_size_ = size;
    }
    std::memcpy(buffer_ + 8 * buffered_, &value, 8);
    ++buffered_;
    sim_FLASH.NSSR.latch |= FLASH_NSSR_WDW;
    if (8 * buffered_ == buffer_size_) start_program();
  }

  uint16_t size_word_ = 0xFFFF;
  uint32_t option_bytes_ = kDefaultOptionBytes;
  SimFlashTiming timing_;
  std::vector<uint8_t> array_;
  std::vector<SimFlashOp> operations_;
  struct Injection {
    bool armed = false;
    bool stuck = false;
    uint32_t flags = 0;
  };
  // One injection per SimFlashOpKind, indexed by the kind; the next operation of that kind
  // consumes it.
  Injection injections_[4];

 private:
  bool busy() const { return (sim_FLASH.NSSR.latch & FLASH_NSSR_BSY) != 0; }
  void flag(uint32_t bits) { sim_FLASH.NSSR.latch |= bits; }

  void unlock_step(uint32_t key) {
    // Keys are ignored once blocked or while already unlocked.
    if (keys_blocked_ || !(sim_FLASH.NSCR.latch & FLASH_NSCR_LOCK)) return;
    if (key_state_ == 0 && key == FLASH_KEY1) {
      key_state_ = 1;
    } else if (key_state_ == 1 && key == FLASH_KEY2) {
      key_state_ = 0;
      sim_FLASH.NSCR.latch &= ~FLASH_NSCR_LOCK;
    } else {
      // A wrong key locks the controller until the next reset, as on the chip.
      keys_blocked_ = true;
    }
  }

  void option_unlock_step(uint32_t key) {
    const uint32_t cr = sim_FLASH.NSCR.latch;
    // Option keys count only with the controller unlocked and the options still locked.
    if (keys_blocked_ || (cr & FLASH_NSCR_LOCK) || !(cr & FLASH_NSCR_OPTLOCK)) return;
    if (option_key_state_ == 0 && key == FLASH_OPTKEY1) {
      option_key_state_ = 1;
    } else if (option_key_state_ == 1 && key == FLASH_OPTKEY2) {
      option_key_state_ = 0;
      sim_FLASH.NSCR.latch &= ~FLASH_NSCR_OPTLOCK;
    } else {
      keys_blocked_ = true;
    }
  }

  uint32_t control(uint32_t value, uint32_t latched) {
    if (latched & FLASH_NSCR_LOCK) {
      // Locked: only the lock bits can be written (set).
      return latched | (value & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK));
    }
    // LOCK and OPTLOCK are set by software, cleared only by the key sequences;
    // locking the controller locks the options too.
    uint32_t next = (value & ~(FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK)) | (latched & FLASH_NSCR_OPTLOCK);
    // Setting LOCK also sets OPTLOCK.
    if (value & FLASH_NSCR_LOCK) next |= FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
    if (value & FLASH_NSCR_OPTLOCK) next |= FLASH_NSCR_OPTLOCK;
    // Clearing PG discards any partly filled buffer.
    if (!(value & FLASH_NSCR_PG)) buffered_ = 0;
    // STRT acts only on its rising edge; writing it again while set starts nothing.
    if ((value & FLASH_NSCR_STRT) && !(latched & FLASH_NSCR_STRT)) {
      // PER is the only operation STRT starts here.
      if (busy() || !(value & FLASH_NSCR_PER)) {
        flag(FLASH_NSSR_PGSERR);
        next &= ~FLASH_NSCR_STRT;
      } else {
        start_erase(value);
      }
    }
    if ((value & FLASH_NSCR_OPTSTRT) && !(latched & FLASH_NSCR_OPTSTRT)) {
      if (busy() || (latched & FLASH_NSCR_OPTLOCK)) {
        flag(FLASH_NSSR_PGSERR);
        next &= ~FLASH_NSCR_OPTSTRT;
      } else {
        start_option_program();
      }
    }
    if (value & FLASH_NSCR_OBL_LAUNCH) {
      // The chip reloads its option bytes (there with a reset; here the run goes on).
      if (!(latched & FLASH_NSCR_OPTLOCK)) sim_FLASH.OPTR.latch = option_bytes_;
      next &= ~FLASH_NSCR_OBL_LAUNCH;
    }
    return next;
  }

  uint32_t bank_size() const { return static_cast<uint32_t>(array_.size() / 2); }

  void start_erase(uint32_t cr) {
    const uint32_t page = (cr & FLASH_NSCR_PNB_Msk) >> FLASH_NSCR_PNB_Pos;
    const int bank = (cr & FLASH_NSCR_BKER) ? 2 : 1;
    // A page past the end of the bank gives a sequence error; no operation is logged or started.
    if (page >= bank_size() / kSimFlashPageSize) {
      flag(FLASH_NSSR_PGSERR);
      return;
    }
    // Bank 2 page 3 lands at bank_size() + 3 * kSimFlashPageSize.
    const uint32_t offset = (bank - 1) * bank_size() + page * kSimFlashPageSize;
    running_ = Running{};
    running_.erase = true;
    running_.offset = offset;
    running_.size = kSimFlashPageSize;
    begin(SimFlashOp{SimFlashOpKind::Erase, bank, page, kSimFlashBase + offset, {}, 0, 0}, timing_.page_erase_ns,
          [this, offset] { std::fill_n(array_.begin() + offset, kSimFlashPageSize, 0xFF); });
  }

  void start_program() {
    sim_FLASH.NSSR.latch &= ~FLASH_NSSR_WDW;
    const uint32_t offset = buffer_address_ - kSimFlashBase;
    const uint32_t size = buffer_size_;
    buffered_ = 0;
    std::vector<uint8_t> data(buffer_, buffer_ + size);
    // Whether the target is erased is judged when programming starts; the result applies at
    // completion.
    const bool erased = std::all_of(array_.begin() + offset, array_.begin() + offset + size,
                                    [](uint8_t b) { return b == 0xFF; });
    // The bank follows from the offset; the logged page is counted within that bank.
    const int bank = offset < bank_size() ? 1 : 2;
    const SimFlashOpKind kind = size == 128 ? SimFlashOpKind::Burst : SimFlashOpKind::QuadWord;
    running_ = Running{};
    running_.offset = offset;
    running_.size = size;
    running_.data = data;
    running_.erased = erased;
    begin(SimFlashOp{kind, bank, (offset % bank_size()) / kSimFlashPageSize, buffer_address_, data, 0, 0},
          size == 128 ? timing_.burst_ns : timing_.quad_word_ns, [this, offset, data, erased] {
            // Programming a word that is not erased is refused.
            if (!erased) {
              flag(FLASH_NSSR_PROGERR);
              return;
            }
            std::copy(data.begin(), data.end(), array_.begin() + offset);
          });
  }

  void start_option_program() {
    running_ = Running{};
    // Size 1 keeps power_cut_running's limit of size - 1 at zero, so a cut changes no bytes.
    running_.size = 1;  // nothing of the array
    begin(SimFlashOp{SimFlashOpKind::OptionBytes, 0, 0, 0, {}, 0, 0}, timing_.option_bytes_ns, [this] {
      // Completion stores the latched OPTR as the option bytes; OPTR itself changes only through
      // OBL_LAUNCH or the test hooks.
      option_bytes_ = sim_FLASH.OPTR.latch;
      sim_FLASH.NSCR.latch &= ~FLASH_NSCR_OPTSTRT;
    });
  }

  void power_cut_running() {
    // Nothing to cut when no completion is pending: the operation ended, or a stuck one was never
    // scheduled.
    if (!sim_time_is_scheduled(running_.event)) return;
    sim_time_cancel(running_.event);
    const uint64_t elapsed = sim_time_now_ns() - running_.start_ns;
    const double part = running_.duration_ns == 0 ? 0.0 : static_cast<double>(elapsed) / running_.duration_ns;
    // The share done follows elapsed time, capped one byte short so a cut operation never looks
    // whole: 60% through a 16-byte program leaves 9 bytes written. A program onto unerased flash
    // writes nothing.
    const size_t done = std::min(static_cast<size_t>(part * running_.size), running_.size - 1);
    if (running_.erase) {
      std::fill_n(array_.begin() + running_.offset, done, 0xFF);
    } else if (running_.erased) {
      std::copy_n(running_.data.begin(), done, array_.begin() + running_.offset);
    }
  }

  template <typename Done>
  void begin(SimFlashOp op, uint64_t duration, Done done) {
    flag(FLASH_NSSR_BSY);
    // The injection is taken and cleared by this operation, armed or not.
    Injection injection = injections_[static_cast<int>(op.kind)];
    injections_[static_cast<int>(op.kind)] = Injection{};
    op.start_ns = sim_time_now_ns();
    op.end_ns = kSimTimeNever;
    operations_.push_back(std::move(op));
    const size_t index = operations_.size() - 1;
    // A stuck operation keeps BSY set forever and its end_ns stays kSimTimeNever.
    if (injection.armed && injection.stuck) return;
    const uint32_t flags = injection.armed ? injection.flags : 0;
    running_.start_ns = sim_time_now_ns();
    running_.duration_ns = duration;
    running_.event = sim_time_schedule_in(duration, [this, index, flags, done] {
      // Cleared first so a power cut after completion finds nothing running.
      running_.event = SimEventId{};
      done();
      operations_[index].end_ns = sim_time_now_ns();
      sim_FLASH.NSSR.latch &= ~FLASH_NSSR_BSY;
      sim_FLASH.NSCR.latch &= ~FLASH_NSCR_STRT;
      // Injected flags arrive after the change itself has been made.
      flag(flags);
      // EOP is set only with EOPIE enabled and no error flag pending, injected ones included.
      if ((sim_FLASH.NSSR.latch & kErrorFlags) == 0 && (sim_FLASH.NSCR.latch & FLASH_NSCR_EOPIE)) {
        flag(FLASH_NSSR_EOP);
      }
    });
  }

  // The operation under way, for a power cut.
  struct Running {
    bool erase = false;
    bool erased = false;  // programming: the target was erased (else it fails anyway)
    uint32_t offset = 0;
    size_t size = 0;
    std::vector<uint8_t> data;
    uint64_t start_ns = 0;
    uint64_t duration_ns = 0;
    SimEventId event;
  };
  Running running_;
  int key_state_ = 0;
  int option_key_state_ = 0;
  bool keys_blocked_ = false;
  uint8_t buffer_[128] = {};
  uint32_t buffered_ = 0;  // double-words in the write buffer
  uint32_t buffer_address_ = 0;
  uint32_t buffer_size_ = 16;
};

void FlashModel::power_cut() { power_cut_running(); }

FlashModel& model() {
  static FlashModel flash;
  return flash;
}

// The block's model exists from the start, whoever touches the block first.
[[maybe_unused]] FlashModel& g_boot = model();

}  // namespace

void sim_bus_write64(uint32_t address, uint64_t value) {
  // Every store is charged as a bus access and counts as activity before the model sees it.
  sim_reg_charge();
  sim_time_note_activity();
  model().store(address, value);
}

uint16_t sim_bus_read16(uint32_t address) {
  sim_reg_charge();
  // The size word is read from the model, not the array.
  if (address == kSimFlashSizeWordAddress) return model().size_word_;
  // Any other halfword comes from the array; outside it, a bus fault is raised and 0 returned.
  const void* p = sim_bus_pointer(address, 2);
  if (p == nullptr) {
    sim_fault_raise_bus(SCB_CFSR_PRECISERR, true, address);
    return 0;
  }
  uint16_t value;
  std::memcpy(&value, p, 2);
  return value;
}

const void* sim_bus_pointer(uint32_t address, size_t size) {
  const auto& array = model().array_;
  // Comparing size against the room left, not address plus size, keeps the check free of overflow;
  // an address at the array's end passes only for size 0.
  if (address < kSimFlashBase || address - kSimFlashBase > array.size() ||
      size > array.size() - (address - kSimFlashBase)) {
    return nullptr;
  }
  return array.data() + (address - kSimFlashBase);
}

void sim_flash_set_size_word(uint16_t word) {
  model().size_word_ = word;
  // Resizing erases the whole array to 0xFF, so load any image after this.
  model().resize();
}

uint16_t sim_flash_size_word() { return model().size_word_; }
size_t sim_flash_size() { return model().array_.size(); }
uint8_t* sim_flash_data() { return model().array_.data(); }
void sim_flash_power_cut() { model().power_cut(); }
void sim_flash_set_timing(const SimFlashTiming& timing) { model().timing_ = timing; }
const SimFlashTiming& sim_flash_timing() { return model().timing_; }

void sim_flash_set_option_bytes(uint32_t optr) {
  model().option_bytes_ = optr;
  // The latch changes too, so running code sees the new value at once.
  sim_FLASH.OPTR.latch = optr;
}

uint32_t sim_flash_option_bytes() { return model().option_bytes_; }
const std::vector<SimFlashOp>& sim_flash_operations() { return model().operations_; }
void sim_flash_clear_operations() { model().operations_.clear(); }

void sim_flash_inject_stuck_busy(SimFlashOpKind kind) {
  // Fields in order: armed, stuck, flags.
  model().injections_[static_cast<int>(kind)] = {true, true, 0};
}

void sim_flash_inject_error(SimFlashOpKind kind, uint32_t nssr_flags) {
  model().injections_[static_cast<int>(kind)] = {true, false, nssr_flags};
}

bool sim_flash_load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // A shorter file leaves the rest erased; a longer one is cut to the array's size.
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto& array = model().array_;
  std::fill(array.begin(), array.end(), 0xFF);
  std::copy_n(data.begin(), std::min(data.size(), array.size()), array.begin());
  return true;
}

bool sim_flash_save(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const auto& array = model().array_;
  out.write(reinterpret_cast<const char*>(array.data()), static_cast<std::streamsize>(array.size()));
  // Success means the stream had no error after the write.
  return static_cast<bool>(out);
}

void sim_flash_state_write(std::string& out) {
  FlashModel& m = model();
  // The order is size word, option bytes, array; sim_flash_state_read reads it back in that order.
  sim_state_put(out, &m.size_word_, sizeof m.size_word_);
  sim_state_put(out, &m.option_bytes_, sizeof m.option_bytes_);
  sim_state_put(out, m.array_.data(), m.array_.size());
}

bool sim_flash_state_read(const std::string& in, size_t& at) {
  FlashModel& m = model();
  uint16_t word = 0;
  uint32_t optr = 0;
  if (!sim_state_get(in, at, &word, sizeof word) || !sim_state_get(in, at, &optr, sizeof optr)) return false;
  // Resizing before the array is read makes the array the size the saved word gives; if the array
  // read fails, the flash is left erased.
  sim_flash_set_size_word(word);
  sim_flash_set_option_bytes(optr);
  return sim_state_get(in, at, m.array_.data(), m.array_.size());
}
