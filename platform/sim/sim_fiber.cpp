#include "platform/sim/sim_fiber.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_FIBER_ASAN 1
#endif
#endif

#ifdef SIM_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__x86_64__)
// The switch itself: saves the callee-saved registers and the floating-point
// control words on the running stack, swaps stack pointers, restores the other
// side. Far cheaper than swapcontext, which also saves the signal mask (a system
// call each way).
extern "C" void kestrum_sim_fiber_switch(void** save_sp, void* load_sp);
asm(R"(
    .text
    .globl kestrum_sim_fiber_switch
    .type kestrum_sim_fiber_switch, @function
kestrum_sim_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw 12(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr 8(%rsp)
    fldcw 12(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size kestrum_sim_fiber_switch, .-kestrum_sim_fiber_switch
    .section .note.GNU-stack,"",@progbits
    .text
)");
#endif

namespace {

// Host stacks are generous (the sanitizer build's frames are several times the
// device's); pages are only committed when touched.
constexpr size_t kStackBytes = 1024 * 1024;
constexpr size_t kGuardBytes = 4096;

// The fiber a switch comes from, so that the fiber it lands in can tell the
// sanitizer where the old stack was.
SimFiber* g_switching_from = nullptr;
SimFiber* g_starting = nullptr;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "sim fiber: %s\n", what);
  std::abort();
}

}  // namespace

SimFiber::SimFiber() = default;

SimFiber::SimFiber(Entry entry, void* arg) : entry_(entry), arg_(arg) {
  void* map = mmap(nullptr, kGuardBytes + kStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) die("out of host memory for a stack");
  stack_ = static_cast<unsigned char*>(map);
  stack_size_ = kStackBytes;
  mprotect(stack_, kGuardBytes, PROT_NONE);
#ifdef SIM_FIBER_ASAN
  // A recycled mapping may still carry the poison of a dead fiber's frames.
  ASAN_UNPOISON_MEMORY_REGION(stack_ + kGuardBytes, stack_size_);
#endif
  asan_bottom_ = stack_ + kGuardBytes;
  asan_size_ = stack_size_;
#if defined(__x86_64__)
  // A frame as kestrum_sim_fiber_switch leaves it: control words, six registers,
  // and the trampoline as the return address (entered with the stack aligned as
  // after a call).
  auto* top = reinterpret_cast<uint64_t*>(stack_ + kGuardBytes + stack_size_);
  uint64_t* frame = top - 10;
  frame[0] = 0;
  frame[1] = uint64_t{0x037F} << 32 | 0x1F80;  // x87 control word, MXCSR
  for (int i = 2; i < 8; ++i) frame[i] = 0;     // r15 r14 r13 r12 rbx rbp
  frame[8] = reinterpret_cast<uint64_t>(&SimFiber::trampoline);
  frame[9] = 0;
  context_ = frame;
#else
  if (getcontext(&context_) != 0) die("getcontext failed");
  context_.uc_stack.ss_sp = stack_ + kGuardBytes;
  context_.uc_stack.ss_size = stack_size_;
  context_.uc_link = nullptr;
  makecontext(&context_, &SimFiber::trampoline, 0);
#endif
}


SimFiber::~SimFiber() {
  if (stack_ != nullptr) munmap(stack_, kGuardBytes + kStackBytes);
}

void SimFiber::trampoline() {
  SimFiber* self = g_starting;
  self->finish_switch(nullptr);
  self->entry_(self->arg_);
  die("a fiber's entry returned");
}

void SimFiber::finish_switch([[maybe_unused]] void* fake_stack) {
#ifdef SIM_FIBER_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
  if (g_switching_from != nullptr) {
    g_switching_from->asan_bottom_ = bottom;
    g_switching_from->asan_size_ = size;
  }
#endif
}

// Hands the CPU of the host thread from `from` to `to`.
static void jump(SimFiber::Context& from, SimFiber::Context& to) {
#if defined(__x86_64__)
  kestrum_sim_fiber_switch(&from, to);
#else
  swapcontext(&from, &to);
#endif
}

void SimFiber::switch_to(SimFiber& to) {
  g_switching_from = this;
  g_starting = &to;
#ifdef SIM_FIBER_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, to.asan_bottom_, to.asan_size_);
  jump(context_, to.context_);
  finish_switch(fake_stack);
#else
  jump(context_, to.context_);
#endif
}

void SimFiber::exit_to(SimFiber& to) {
  g_switching_from = this;
  g_starting = &to;
#ifdef SIM_FIBER_ASAN
  __sanitizer_start_switch_fiber(nullptr, to.asan_bottom_, to.asan_size_);
#endif
  jump(context_, to.context_);
  die("a finished fiber was resumed");
}

// Reads raw stack memory, live frames' redzones included.
#ifdef SIM_FIBER_ASAN
__attribute__((no_sanitize("address")))
#endif
size_t SimFiber::stack_used() const {
  if (stack_ == nullptr) return 0;
  // Fresh pages read as zero; the stack grows down, so the lowest word ever
  // written marks the deepest use.
  const auto* words = reinterpret_cast<const uint64_t*>(stack_ + kGuardBytes);
  size_t count = stack_size_ / sizeof(uint64_t);
  size_t i = 0;
  while (i < count && words[i] == 0) ++i;
  return (count - i) * sizeof(uint64_t);
}
