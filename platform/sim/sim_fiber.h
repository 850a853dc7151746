// A coroutine of the host thread: its own host stack, switched to explicitly.
// Every task of the simulated board (and the reset context that runs main) is one;
// handing the CPU from one to another is a function call, so the order in which
// the board runs is fixed by the program alone.
#ifndef KESTRUM_PLATFORM_SIM_SIM_FIBER_H
#define KESTRUM_PLATFORM_SIM_SIM_FIBER_H

#include <cstddef>

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

class SimFiber {
 public:
  using Entry = void (*)(void* arg);
#if defined(__x86_64__)
  using Context = void*;  // the stack pointer while suspended
#else
  using Context = ucontext_t;
#endif

  // The host thread itself, as the fiber the first switch starts from.
  SimFiber();
  // A new fiber that runs entry(arg) the first time it is switched to. `entry` must
  // never return: a finished fiber leaves with exit_to().
  SimFiber(Entry entry, void* arg);
  ~SimFiber();
  SimFiber(const SimFiber&) = delete;
  SimFiber& operator=(const SimFiber&) = delete;

  // Suspends this fiber (the running one) and resumes `to`; returns when someone
  // switches back.
  void switch_to(SimFiber& to);
  // Like switch_to, for a fiber that will never run again (its stack may be freed
  // once `to` runs).
  [[noreturn]] void exit_to(SimFiber& to);

  // Deepest use of the host stack so far, in bytes (0 for the host thread).
  size_t stack_used() const;

 private:
  static void trampoline();
  void finish_switch(void* fake_stack);

  Context context_{};
  Entry entry_ = nullptr;
  void* arg_ = nullptr;
  unsigned char* stack_ = nullptr;  // mapping, guard page first
  size_t stack_size_ = 0;           // usable bytes above the guard page
  const void* asan_bottom_ = nullptr;
  size_t asan_size_ = 0;
};

#endif
