// The kernel heap on the simulated board: block sizes, splitting, coalescing, zeroing,
// realloc, the fatal paths, per-thread balances and, under AddressSanitizer, the
// poisoning of memory the image must not touch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/memmgr.h"
#include "core/tests/sync_scenario.h"
#include "core/vexo_thread.h"

// The image's C library entry points (renamed on the simulated board).
extern "C" {
void* kestrum_image_calloc(size_t count, size_t size);
void* kestrum_image_realloc(void* ptr, size_t size);
char* kestrum_image_strdup(const char* text);
}

using sync_scenario::in_interrupt;
using sync_scenario::record;
using sync_scenario::records;
using sync_scenario::run;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// A size of 0 yields true. Used to show that fresh, reused and grown blocks carry none of their
// old bytes.
bool all_zero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < size; ++i) {
        if(bytes[i] != 0) return false;
    }
    return true;
}

// Blocks large enough that no hole left by start-up can hold them, so consecutive
// allocations are neighbours at the top of the heap.
constexpr size_t kPayload = 1016; // a 1024-byte block

TEST(Memmgr, BlockIsRequestPlusHeaderRoundedToEightAndComesBackOnRelease) {
    struct Case {
        size_t request;
        size_t block;
    };
    // Each block is the request plus an 8-byte header, rounded up to a multiple of 8. So 1 becomes
    // 9 and then 16, 9 becomes 17 and then 24, 16 becomes 24, and 8192 becomes exactly 8200.
    static constexpr Case kCases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}, {8192, 8200}};
    SimResult r = run([] {
        for(const Case& c : kCases) {
            const size_t before = xPortGetFreeHeapSize();
            void* p = pvPortMalloc(c.request);
            // The drop in free heap size is the whole block charged, header included, not just the
            // request.
            const size_t taken = before - xPortGetFreeHeapSize();
            vPortFree(p);
            record("%zu: %zu aligned %d back %d", c.request, taken, int(uintptr_t(p) % 8 == 0),
                   int(xPortGetFreeHeapSize() == before));
        }
    });
    std::vector<std::string> expected;
    for(const Case& c : kCases) {
        expected.push_back(std::to_string(c.request) + ": " + std::to_string(c.block) + " aligned 1 back 1");
    }
    expected.push_back("end");
    EXPECT_THAT(records(r), ElementsAreArray(expected));
}

TEST(Memmgr, FreeBlockIsSplitOnlyWhenMoreThanSixteenBytesAreLeft) {
    SimResult r = run([] {
        // A hole of `hole` bytes below a guard block, then malloc(1) into it.
        for(size_t hole : {32u, 40u}) {
            void* first = pvPortMalloc(hole - 8);
            void* guard = pvPortMalloc(kPayload);
            vPortFree(first);
            const size_t before = xPortGetFreeHeapSize();
            void* p = pvPortMalloc(1);
            record("hole %zu: same %d takes %zu", hole, int(p == first), before - xPortGetFreeHeapSize());
            vPortFree(p);
            vPortFree(guard);
        }
    });
    // malloc(1) needs a 16-byte block. A 32-byte hole would leave 16, which is not more than 16,
    // so the whole hole is taken. A 40-byte hole leaves 24, so it is split and only 16 are
    // charged.
    EXPECT_THAT(records(r), ElementsAre("hole 32: same 1 takes 32", "hole 40: same 1 takes 16", "end"));
}

TEST(Memmgr, ReleasedNeighboursMergeIntoOneBlockInEitherOrder) {
    // Three neighbouring blocks a, b, c below a guard; freed in the given order, they
    // must form one block that a request of their joint size gets at a's address.
    static constexpr int kOrders[][3] = {{0, 1, -1}, {1, 0, -1}, {0, 2, 1}, {2, 0, 1}};
    SimResult r = run([] {
        for(const auto& order : kOrders) {
            void* blocks[3];
            for(void*& block : blocks) block = pvPortMalloc(kPayload);
            void* guard = pvPortMalloc(kPayload);
            // The test relies on the three blocks being contiguous. This records that the layout
            // held, instead of letting the merge result depend on it silently.
            const bool neighbours = static_cast<char*>(blocks[1]) - static_cast<char*>(blocks[0]) == 1024 &&
                                    static_cast<char*>(blocks[2]) - static_cast<char*>(blocks[1]) == 1024;
            const size_t holes_before = memmgr_heap_get_free_block_count();
            int freed = 0;
            for(int index : order) {
                if(index < 0) break;
                vPortFree(blocks[index]);
                ++freed;
            }
            // Every order must end as a single new hole, whatever number of neighbours was freed.
            const size_t new_holes = memmgr_heap_get_free_block_count() - holes_before;
            // A request of freed * 1024 - 8 needs a block of exactly freed * 1024 bytes, for
            // example 2040 for two blocks. Only the merged hole can supply it at a's address.
            void* joint = pvPortMalloc(size_t(freed) * 1024 - 8);
            record("%d%d%d: neighbours %d holes +%zu merged %d", order[0], order[1], order[2], int(neighbours),
                   new_holes, int(joint == blocks[0]));
            vPortFree(joint);
            // Releases what the order left allocated: c after a two-entry order, and nothing after
            // a three-entry one.
            for(int index = freed; index < 3; ++index) vPortFree(blocks[index]);
            vPortFree(guard);
        }
    });
    EXPECT_THAT(records(r), ElementsAre("01-1: neighbours 1 holes +1 merged 1", "10-1: neighbours 1 holes +1 merged 1",
                                        "021: neighbours 1 holes +1 merged 1", "201: neighbours 1 holes +1 merged 1",
                                        "end"));
}

TEST(Memmgr, AllocationsComeBackZeroedAfterReuse) {
    SimResult r = run([] {
        auto* p = static_cast<uint8_t*>(pvPortMalloc(kPayload));
        // The block is filled with a non-zero pattern before release, so a zero result on reuse
        // proves the allocator clears it rather than relying on fresh memory.
        std::memset(p, 0xA5, kPayload);
        vPortFree(p);
        auto* q = static_cast<uint8_t*>(pvPortMalloc(kPayload));
        auto* c = static_cast<uint8_t*>(kestrum_image_calloc(4, 25));
        auto* s = kestrum_image_strdup("abc");
        record("reused %d zero %d calloc zero %d strdup %s", int(q == p), int(all_zero(q, kPayload)),
               int(all_zero(c, 100)), s);
    });
    EXPECT_THAT(records(r), ElementsAre("reused 1 zero 1 calloc zero 1 strdup abc", "end"));
}

TEST(Memmgr, ReallocKeepsTheOldBytesAndZeroesTheRest) {
    SimResult r = run([] {
        // Two small neighbours freed one after the other leave a merged hole; a block
        // taken from it must not carry the old bytes of the merged header in its slack.
        void* a = pvPortMalloc(8);
        void* b = pvPortMalloc(8);
        void* guard = pvPortMalloc(kPayload);
        vPortFree(a);
        vPortFree(b);
        // Ten bytes need a 24-byte block. The 32-byte merged hole would leave only 8, too few to
        // split, so p takes all of it at a's address, with b's former header inside p's block.
        auto* p = static_cast<char*>(pvPortMalloc(10));
        std::memcpy(p, "0123456789", 10);
        const size_t before = xPortGetFreeHeapSize();
        // The guard sits directly above p, so there is no room to grow in place. The 10 bytes must
        // be copied into a new block and the 90 beyond them zeroed.
        auto* q = static_cast<char*>(kestrum_image_realloc(p, 100));
        record("from hole %d kept %d rest zero %d", int(p == a), int(std::memcmp(q, "0123456789", 10) == 0),
               int(all_zero(q + 10, 90)));
        auto* fresh = static_cast<char*>(kestrum_image_realloc(nullptr, 5));
        record("from none zero %d", int(all_zero(fresh, 5)));
        vPortFree(fresh);
        void* none = kestrum_image_realloc(q, 0);
        record("to 0: none %d all back %d", int(none == nullptr),
               int(xPortGetFreeHeapSize() == before + 32));
        vPortFree(guard);
    });
    EXPECT_THAT(records(r), ElementsAre("from hole 1 kept 1 rest zero 1", "from none zero 1",
                                        "to 0: none 1 all back 1", "end"));
}

TEST(Memmgr, MisuseAndExhaustionHaltWithTheirMessage) {
    // Each case below runs in its own simulation via run, so one halted image does not carry heap
    // state into the next case.
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    // The case bodies are capture-less lambdas used as plain function pointers, so the data they
    // share has to be static.
    static void* g_block;
    static int g_outside;
    static const Case kCases[] = {
        {"zero size", [] { pvPortMalloc(0); }, "malloc(0)"},
        {"more than free", [] { pvPortMalloc(xPortGetFreeHeapSize() + 1); }, "out of memory"},
        {"heap used up",
         [] {
             // Allocates 64 KiB blocks until one no longer fits. The fatal check is the only way
             // out of the loop.
             for(;;) pvPortMalloc(64 * 1024);
         },
         "out of memory"},
        {"calloc overflow", [] { kestrum_image_calloc(SIZE_MAX / 2 + 1, 2); }, "out of memory"},
        {"malloc in interrupt",
         [] {
             in_interrupt([] { pvPortMalloc(8); });
             vTaskDelay(1);
         },
         "memmgt in ISR"},
        {"free in interrupt",
         [] {
             g_block = pvPortMalloc(8);
             in_interrupt([] { vPortFree(g_block); });
             vTaskDelay(1);
         },
         "memmgt in ISR"},
        {"double free",
         [] {
             void* p = pvPortMalloc(8);
             // The block taken after p stays live, so the first release leaves p as its own free
             // block rather than merged into the free space above it.
             pvPortMalloc(8);
             vPortFree(p);
             vPortFree(p);
         },
         "FreeRTOS Assert"},
        {"free of foreign memory", [] { vPortFree(&g_outside); }, "vexo_assert failed"},
        {"realloc of foreign memory", [] { kestrum_image_realloc(&g_outside, 8); }, "vexo_assert failed"},
        {"strdup of none", [] { kestrum_image_strdup(nullptr); }, "vexo_check failed"},
        {"trace enabled twice",
         [] {
             memmgr_heap_enable_thread_trace(vexo_thread_get_current_id());
             memmgr_heap_enable_thread_trace(vexo_thread_get_current_id());
         },
         "vexo_check failed"},
        {"trace disabled unrecorded", [] { memmgr_heap_disable_thread_trace(vexo_thread_get_current_id()); },
         "vexo_check failed"},
    };
    for(const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SimResult r = run(c.body);
        EXPECT_EQ(r.outcome, SimOutcome::Halted);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(Memmgr, ThreadBalanceCountsTheBlocksItStillHolds) {
    // Statics again, because the spawned body is a capture-less lambda and needs the traced
    // thread's id and the block it frees.
    static VexoThreadId g_self;
    static void* g_given_away;
    SimResult r = run([] {
        g_self = vexo_thread_get_current_id();
        // SIZE_MAX is the answer for a thread whose trace is not enabled, as distinct from a
        // traced balance of 0.
        record("untraced %d", int(memmgr_heap_get_thread_memory(g_self) == SIZE_MAX));
        memmgr_heap_enable_thread_trace(g_self);
        void* a = pvPortMalloc(10);   // 24
        void* b = pvPortMalloc(100);  // 112
        g_given_away = pvPortMalloc(1000);  // 1008
        // Blocks of 24, 112 and 1008 bytes give 1144, headers included.
        record("held %zu", memmgr_heap_get_thread_memory(g_self));
        // A block another thread releases no longer counts, also once that thread has
        // taken the same block again for itself.
        spawn("Other", VexoThreadPriorityHigh, [](void*) {
            vPortFree(g_given_away);
            record("other freed, held %zu", memmgr_heap_get_thread_memory(g_self));
            // The same block taken again by Other is charged to Other, which is untraced, so the
            // traced thread's balance stays at 136.
            void* again = pvPortMalloc(1000);
            record("other took it again %d, held %zu", int(again == g_given_away),
                   memmgr_heap_get_thread_memory(g_self));
            vPortFree(again);
            // Suspends itself instead of returning from the thread body.
            vTaskSuspend(nullptr);
        });
        vPortFree(b);
        record("b freed, held %zu", memmgr_heap_get_thread_memory(g_self));
        vPortFree(a);
        record("all freed, held %zu", memmgr_heap_get_thread_memory(g_self));
        memmgr_heap_disable_thread_trace(g_self);
        record("untraced again %d", int(memmgr_heap_get_thread_memory(g_self) == SIZE_MAX));
    });
    EXPECT_THAT(records(r), ElementsAre("untraced 1", "held 1144", "other freed, held 136",
                                        "other took it again 1, held 136", "b freed, held 24",
                                        "all freed, held 0",
                                        "untraced again 1", "end"));
}

#if defined(__SANITIZE_ADDRESS__)
// GCC signals AddressSanitizer with __SANITIZE_ADDRESS__, while Clang reports it through
// __has_feature.
#define KESTRUM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUM_TEST_ASAN 1
#endif
#endif

// Image code that touches heap memory it does not own dies with the sanitizer's report.
TEST(MemmgrDeathTest, UseAfterFreeAndOverrunAreReportedUnderTheSanitizer) {
#ifndef KESTRUM_TEST_ASAN
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    static void (*const kFaults[])() = {
        [] {
            auto* p = static_cast<volatile char*>(pvPortMalloc(kPayload));
            vPortFree(const_cast<char*>(p));
            p[0] = 1;
        },
        [] {
            // A 10-byte request gets a 24-byte block, so p[10] still lies inside the block. Only
            // the poisoning of the slack past the request can catch this write.
            auto* p = static_cast<volatile char*>(pvPortMalloc(10));
            p[10] = 1;
        },
    };
    for(auto fault : kFaults) {
        // Static so the capture-less boot and thread lambdas can reach the fault chosen for this
        // pass.
        static void (*g_fault)();
        g_fault = fault;
        EXPECT_DEATH(
            {
                sim_harness_boot([] {
                    vexo_init();
                    spawn("Faulty", VexoThreadPriorityNormal, [](void*) {
                        g_fault();
                        vTaskSuspend(nullptr);
                    });
                    vexo_run();
                });
                sim_harness_run_until_idle(kSimSecond);
            },
            "AddressSanitizer: use-after-poison");
    }
#endif
}

} // namespace
