// The log: levelled, tagged lines to a list of output handlers, serialised by one
// recursive mutex so that lines of different threads never interleave.

#include "core/vexo_log.h"

#include <FreeRTOS.h>
#include <task.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_mutex.h"
#include "core/vexo_string.h"

namespace {

struct HandlerNode {
  HandlerNode* next;
  VexoLogHandler handler;
};

struct VexoLogParams {
  VexoLogLevel log_level;
  VexoMutex* mutex;
  HandlerNode* tx_handlers;  // newest first
};

VexoLogParams vexo_log_params = {VexoLogLevelInfo, nullptr, nullptr};

struct LevelStyle {
  const char* letter;
  const char* colour;
};

constexpr LevelStyle kLevelStyles[] = {
    {" ", "\033[0m"},    {" ", "\033[0m"},    {"E", "\033[0;31m"}, {"W", "\033[0;33m"},
    {"I", "\033[0;32m"}, {"D", "\033[0;34m"}, {"T", "\033[0;35m"},
};

bool same_handler(const VexoLogHandler& a, const VexoLogHandler& b) {
  return a.callback == b.callback && a.context == b.context;
}

void call_handlers(const uint8_t* data, size_t size) {
  for (HandlerNode* node = vexo_log_params.tx_handlers; node; node = node->next) {
    node->handler.callback(data, size, node->handler.context);
  }
}

// The log mutex, held for one scope. Before the scheduler runs only main executes:
// there is nobody to serialise against, and a mutex taken then would belong to no task
// and could not be given back.
class LogLock {
 public:
  explicit LogLock(uint32_t timeout)
      : needed_(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED),
        held_(!needed_ || vexo_mutex_acquire(vexo_log_params.mutex, timeout) == VexoStatusOk) {}
  ~LogLock() {
    if (needed_ && held_) vexo_mutex_release(vexo_log_params.mutex);
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

  bool held() const { return held_; }

 private:
  bool needed_;
  bool held_;
};

}  // namespace

extern "C" {

void vexo_log_init(void) {
  vexo_log_params.log_level = VexoLogLevelInfo;
  vexo_log_params.mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
  vexo_log_params.tx_handlers = nullptr;
}

void vexo_log_set_level(VexoLogLevel level) {
  vexo_check(level <= VexoLogLevelTrace);
  vexo_log_params.log_level = level == VexoLogLevelDefault ? VexoLogLevelInfo : level;
}

VexoLogLevel vexo_log_get_level(void) { return vexo_log_params.log_level; }

bool vexo_log_add_handler(VexoLogHandler handler) {
  vexo_check(handler.callback);
  vexo_check(vexo_log_params.mutex);
  LogLock lock(VexoWaitForever);
  vexo_check(lock.held());
  bool added = false;
  HandlerNode* node = vexo_log_params.tx_handlers;
  while (node && !same_handler(node->handler, handler)) node = node->next;
  if (!node) {
    auto* fresh = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
    *fresh = {vexo_log_params.tx_handlers, handler};
    vexo_log_params.tx_handlers = fresh;
    added = true;
  }
  return added;
}

bool vexo_log_remove_handler(VexoLogHandler handler) {
  vexo_check(vexo_log_params.mutex);
  LogLock lock(VexoWaitForever);
  vexo_check(lock.held());
  bool removed = false;
  for (HandlerNode** link = &vexo_log_params.tx_handlers; *link;) {
    if (same_handler((*link)->handler, handler)) {
      HandlerNode* gone = *link;
      *link = gone->next;
      free(gone);
      removed = true;
    } else {
      link = &(*link)->next;
    }
  }
  return removed;
}

void vexo_log_tx(const uint8_t* data, size_t size) {
  // Before the log exists there is nobody to lock against (and no handler); a crash
  // report that early must not fail again on the missing mutex.
  if (vexo_kernel_is_irq_or_masked() || !vexo_log_params.mutex) {
    // No waiting here: the bytes pass only while no thread is in the middle of a line.
    if (!vexo_log_params.mutex || vexo_mutex_get_owner(vexo_log_params.mutex) == nullptr) {
      call_handlers(data, size);
    }
    return;
  }
  LogLock lock(VexoWaitForever);
  vexo_check(lock.held());
  call_handlers(data, size);
}

void vexo_log_puts(const char* text) {
  vexo_check(text);
  vexo_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void vexo_log_putu32(uint32_t value) {
  char digits[11];
  size_t at = sizeof digits;
  digits[--at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  vexo_log_puts(digits + at);
}

void vexo_log_puthex32(uint32_t value) {
  char digits[9];
  size_t at = sizeof digits;
  digits[--at] = '\0';
  do {
    digits[--at] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value);
  vexo_log_puts(digits + at);
}

void vexo_log_print_varg(VexoLogLevel level, const char* tag, const char* format, va_list args) {
  if (vexo_log_params.log_level < level) return;
  if (!vexo_log_params.mutex) return;
  LogLock lock(vexo_kernel_is_running() ? VexoWaitForever : 0);
  if (!lock.held()) return;
  const LevelStyle& style = kLevelStyles[level <= VexoLogLevelTrace ? level : VexoLogLevelNone];
  VexoString* text = vexo_string_alloc_printf("%lu %s[%s][%s] \033[0m", (unsigned long)vexo_get_tick(),
                                              style.colour, style.letter, tag);
  vexo_string_cat_vprintf(text, format, args);
  vexo_string_cat_str(text, "\r\n");
  call_handlers(reinterpret_cast<const uint8_t*>(vexo_string_get_cstr(text)), vexo_string_size(text));
  vexo_string_free(text);
}

void vexo_log_print_format(VexoLogLevel level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vexo_log_print_varg(level, tag, format, args);
  va_end(args);
}

}  // extern "C"
