// The internal flash controller: unlock/lock, page erase in its bank, page writes in
// 128-byte bursts with a 16-byte quad-word tail. The image runs from RAM, so it may
// program any page, and interrupts are held off while the controller is unlocked.
#include "hal/vexo_hal_flash.h"

#include <string.h>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_cortex.h"

namespace {

// Non-secure alias of the flash start; page numbers and addresses in this file count from here.
constexpr size_t kBase = FLASH_BASE_NS;
// One erase page. A page write goes out in 128-byte bursts while at least 128 bytes remain, then
// in 16-byte quad-words.
constexpr size_t kPageSize = 8192;
constexpr size_t kBurstSize = 128;
constexpr size_t kQuadWordSize = 16;
// Time-outs in microseconds for vexo_hal_cortex_timer_get: 1 s for ordinary waits, 3 s for a page
// erase.
constexpr uint32_t kTimeoutUs = 1000000;
constexpr uint32_t kEraseTimeoutUs = 3000000;
// The static_assert below ties this literal to the six named status flags.
constexpr uint32_t kErrorFlags = 0xFA;  // OPERR, PROGERR, WRPERR, PGAERR, SIZERR, PGSERR
// After an erase, only operation, write-protection and sequence errors are checked.
constexpr uint32_t kEraseErrorFlags = FLASH_NSSR_OPERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGSERR;
static_assert(kErrorFlags == (FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGAERR |
                              FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR));

uint16_t size_word() { return kestrum_bus_read16(FLASHSIZE_BASE); }

// Both an erased word (0xFFFF) and zero count as an unknown size.
bool size_unknown(uint16_t word) { return word == 0xFFFF || word == 0; }

// Bytes of flash: the size word is divided by 16 and scaled by 16384, so 2048 gives 128 x 16384 =
// 2 MiB; an unknown word gives 4 MiB (0x400000).
size_t flash_size() {
    const uint16_t word = size_word();
    return size_unknown(word) ? 0x400000 : size_t{word / 16U} * 16384U;
}

// Pages the range tests allow; none when the size word is blank.
bool page_in_range(uint8_t page) {
    // A 0xFFFF word passes every page. A zero word gives a count of 512, and a word of 2048 gives
    // (2048 / 16) x 2 = 256 pages, both covering every uint8_t page.
    const uint16_t word = size_word();
    if(word == 0xFFFF) return true;
    const uint32_t count = word == 0 ? 512U : (word / 16U) * 2U;
    return page < count;
}

// Erase addresses a page by bank and index: with a word of 2048 each bank holds 128 pages; an
// unknown word gives 256.
uint32_t pages_per_bank() {
    const uint16_t word = size_word();
    return size_unknown(word) ? 256U : word / 16U;
}

// Spins while any bit of `busy_mask` is set in NSSR; the timer starts once, and running past
// `timeout_us` is fatal with `message`.
void wait_while(uint32_t busy_mask, uint32_t timeout_us, const char* message) {
    const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(timeout_us);
    while(FLASH->NSSR & busy_mask) {
        if(vexo_hal_cortex_timer_is_expired(timer)) vexo_crash(message);
    }
}

// memcpy lets `bytes` sit at any alignment; the flash side gets one 64-bit bus write.
void store64(size_t address, const uint8_t* bytes) {
    uint64_t value;
    memcpy(&value, bytes, sizeof value);
    kestrum_bus_write64(static_cast<uint32_t>(address), value);
}

}  // namespace

extern "C" {

size_t vexo_hal_flash_get_base(void) { return kBase; }

size_t vexo_hal_flash_get_page_size(void) { return kPageSize; }

// End of the flash as flash_size() sees it, so 4 MiB past the base when the size word is unknown.
size_t vexo_hal_flash_get_free_end_address(void) { return kBase + flash_size(); }

// Page index from the offset: kBase + 0x5000 gives 0x5000 / 8192 = page 2.
int16_t vexo_hal_flash_get_page_number(size_t address) {
    if(address < kBase || address >= kBase + flash_size()) return -1;
    return static_cast<int16_t>((address - kBase) / kPageSize);
}

// The controller must be locked on entry, so a second unlock without a lock is fatal; the final
// check confirms the key sequence took.
void vexo_hal_flash_unlock(void) {
    vexo_check(FLASH->NSCR & FLASH_NSCR_LOCK);
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    vexo_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
}

void vexo_hal_flash_lock(void) {
    FLASH->NSCR |= FLASH_NSCR_LOCK;
    vexo_check(FLASH->NSCR & FLASH_NSCR_LOCK);
}

// Needs the main lock already open and the option lock still closed.
void vexo_hal_flash_ob_unlock(void) {
    vexo_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
    vexo_check(FLASH->NSCR & FLASH_NSCR_OPTLOCK);
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    vexo_check(!(FLASH->NSCR & FLASH_NSCR_OPTLOCK));
}

// Returns at once when the pull-up option bit is already clear. Otherwise it changes the option
// bytes with interrupts held off, and one 1 s timer covers both busy waits. OPTSTRT writes the
// changed OPTR, OBL_LAUNCH reloads the option bytes, and the check after the critical section
// reads the reloaded bit.
void vexo_hal_flash_init(void) {
    if(!(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN)) return;
    const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(kTimeoutUs);
    {
        vexo::CriticalSection critical;
        while(FLASH->NSSR & FLASH_NSSR_BSY) {
            if(vexo_hal_cortex_timer_is_expired(timer)) vexo_crash("BSY timeout");
        }
        vexo_hal_flash_unlock();
        vexo_hal_flash_ob_unlock();
        FLASH->OPTR &= ~FLASH_OPTR_PA15_PUPEN;
        FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
        while(FLASH->NSSR & FLASH_NSSR_BSY) {
            if(vexo_hal_cortex_timer_is_expired(timer)) vexo_crash("BSY timeout: programming option bytes");
        }
        vexo_check(!(FLASH->NSSR & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)));
        FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
        vexo_hal_flash_lock();
    }
    vexo_check(!(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN));
}

// Bank selection: with a size word of 2048, pages_per_bank() is 128, so page 130 becomes bank 2
// (BKER) index 2; with a 0xFFFF word every page stays in bank 1 with its own number as index.
void vexo_hal_flash_erase(uint8_t page) {
    vexo_check(page_in_range(page));
    vexo::CriticalSection critical;
    vexo_hal_flash_unlock();
    wait_while(FLASH_NSSR_BSY, kTimeoutUs, "BSY timeout: Erase pre-op");
    const uint16_t word = size_word();
    const bool bank2 = word != 0xFFFF && page >= pages_per_bank();
    const uint32_t index = bank2 ? page - pages_per_bank() : page;
    // PNB and BKER are cleared first so a previous erase's page number or bank does not mix into
    // the new one.
    uint32_t cr = FLASH->NSCR & ~(FLASH_NSCR_PNB_Msk | FLASH_NSCR_BKER);
    if(bank2) cr |= FLASH_NSCR_BKER;
    cr |= (index << FLASH_NSCR_PNB_Pos) & FLASH_NSCR_PNB_Msk;
    FLASH->NSCR = cr;
    // PER is set in its own write before STRT, which then begins the erase of the selected page.
    FLASH->NSCR |= FLASH_NSCR_PER;
    FLASH->NSCR |= FLASH_NSCR_STRT;
    wait_while(FLASH_NSSR_BSY, kEraseTimeoutUs, "erase timeout");
    vexo_check(!(FLASH->NSSR & kEraseErrorFlags));
    FLASH->NSCR &= ~FLASH_NSCR_PER;
    vexo_hal_flash_lock();
}

// Expects the controller already unlocked, as program_page leaves it. Each pass builds a
// 0xFF-filled quad-word: with 5 bytes left, bytes 0-4 are data and 5-15 stay 0xFF; with 12 left, 8
// go in the first half and 4 in the second. Errors and time-outs crash, so the only return is
// true.
bool vexo_hal_flash_program_quad_word_remainder(size_t page_start_addr, size_t bytes_programmed_total,
                                                const uint8_t* data, size_t total_length) {
    size_t done = bytes_programmed_total;
    while(done < total_length) {
        const size_t left = total_length - done;
        uint8_t quad_word[kQuadWordSize];
        memset(quad_word, 0xFF, sizeof quad_word);
        memcpy(quad_word, data + done, left < 8 ? left : 8);
        if(left > 8) memcpy(quad_word + 8, data + done + 8, (left < 16 ? left : 16) - 8);

        wait_while(FLASH_NSSR_BSY, kTimeoutUs, "BSY timeout: QW pre-write");
        // A write buffer still waiting from an earlier write is cleared by writing its flags back,
        // then the next line waits for WDW to drop.
        if(FLASH->NSSR & FLASH_NSSR_WDW) FLASH->NSSR = kErrorFlags | FLASH_NSSR_EOP;
        wait_while(FLASH_NSSR_WDW, kTimeoutUs, "WDW timeout: QW pre-write");
        FLASH->NSSR = kErrorFlags;
        // With PG set, the two 64-bit stores fill the 16-byte buffer, which starts the quad-word
        // write at page_start_addr + done.
        FLASH->NSCR |= FLASH_NSCR_PG;
        store64(page_start_addr + done, quad_word);
        store64(page_start_addr + done + 8, quad_word + 8);
        wait_while(FLASH_NSSR_WDW, kTimeoutUs, "WDW timeout: QW write");
        wait_while(FLASH_NSSR_BSY, kTimeoutUs, "BSY clear timeout: QW write");
        if(FLASH->NSSR & FLASH_NSSR_EOP) FLASH->NSSR = FLASH_NSSR_EOP;
        if(FLASH->NSSR & kErrorFlags) vexo_crash("error: QW write");
        FLASH->NSCR &= ~FLASH_NSCR_PG;
        done += kQuadWordSize;
    }
    return true;
}

// Erase locks the controller on return, so it is unlocked again here. With length 300: 300 / 128 =
// 2 bursts cover bytes 0-255, then the remainder writes 44 bytes as three quad-words, the last
// ending in 4 bytes of 0xFF.
void vexo_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    vexo_check(page_in_range(page));
    vexo_check(data);
    vexo_check(length >= 1 && length <= kPageSize);
    vexo_hal_flash_erase(page);

    vexo::CriticalSection critical;
    vexo_hal_flash_unlock();
    const size_t address = kBase + size_t{page} * kPageSize;
    size_t done = 0;
    for(size_t burst = 0; burst < length / kBurstSize; ++burst) {
        wait_while(FLASH_NSSR_BSY, kTimeoutUs, "BSY timeout: Burst pre-op");
        vexo_check(!(FLASH->NSSR & FLASH_NSSR_WDW));
        FLASH->NSSR = kErrorFlags;
        FLASH->NSCR |= FLASH_NSCR_BWR | FLASH_NSCR_PG;
        // Sixteen 8-byte stores fill the 128-byte burst buffer.
        for(size_t offset = 0; offset < kBurstSize; offset += 8) store64(address + done + offset, data + done + offset);
        // The burst starts once the write buffer is full: WDW drops and BSY rises.
        const VexoHalCortexTimer started = vexo_hal_cortex_timer_get(kTimeoutUs);
        while(!(FLASH->NSSR & FLASH_NSSR_BSY) && (FLASH->NSSR & FLASH_NSSR_WDW)) {
            if(vexo_hal_cortex_timer_is_expired(started)) vexo_crash("BSY/WDW timeout: Burst write");
        }
        wait_while(FLASH_NSSR_BSY, kTimeoutUs, "BSY clear timeout: Burst write");
        if(FLASH->NSSR & FLASH_NSSR_EOP) FLASH->NSSR = FLASH_NSSR_EOP;
        vexo_check(!(FLASH->NSSR & kErrorFlags));
        FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
        done += kBurstSize;
    }
    // BWR is cleared so the remainder writes quad-words, not bursts; after the bursts `done` is a
    // multiple of 128 and so of 16.
    FLASH->NSCR &= ~FLASH_NSCR_BWR;
    if(vexo_hal_flash_program_quad_word_remainder(address, done, data, length)) {
        FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
    }
    vexo_hal_flash_lock();
}

}  // extern "C"
