#!/usr/bin/env python3
"""Checks of the linked device image that stand in for running it.

- Undefined symbols: the link leaves the scheduler open (the FreeRTOS kernel is linked
  where it is available); every other undefined symbol (a host function, a simulator
  function, a C library allocator or system call) fails the check.
- Size: code and data against their budget, and the heap region that remains.
- The crash path: the crash routine stores r0 to r11 and lr before anything else, and
  the final halt breaks only with a debugger attached (DHCSR.C_DEBUGEN; a breakpoint
  without one escalates to a HardFault) and otherwise waits for interrupts, with r0 to
  r11 and lr put back from the record before the breakpoint.
"""
import argparse
import re
import subprocess
import sys


def symbols(nm, elf):
    """name -> (type, value) of every symbol in the image."""
    table = {}
    for line in subprocess.run([nm, "--format=posix", elf], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            table[parts[0]] = (parts[1], int(parts[2], 16) if len(parts) > 2 else 0)
    return table


def disassembly(objdump, elf, name):
    """The instructions of one function, one per line, without addresses and bytes."""
    out = subprocess.run([objdump, "-d", f"--disassemble={name}", elf], check=True,
                         capture_output=True, text=True).stdout
    lines = (re.match(r"\s*[0-9a-f]+:\t[0-9a-f ]+\t(.*)", line) for line in out.splitlines())
    return [" ".join(match.group(1).split()) for match in lines if match]


def crash_path_faults(objdump, elf):
    """What is wrong with the crash path's code, as texts (none when it is sound)."""
    faults = []
    entry = disassembly(objdump, elf, "__vexo_crash_implementation")
    stores = [i for i, text in enumerate(entry) if text.startswith("stmia") and "ip!" in text
              and "r0," in text and "fp}" in text]
    # Only the interrupt mask and the address of the register record come first.
    if not stores or any(not text.startswith(("cpsid", "movw", "movt")) for text in entry[:stores[0]]):
        faults.append("the crash routine does not store r0 to r11 on entry")
    halt = "\n".join(disassembly(objdump, elf, "vexo_hal_board_halt"))
    # DHCSR at 0xE000EDF0, addressed directly or from the system control block's base.
    reads_dhcsr = "0xe000edf0" in halt or ("0xe000ed00" in halt and "#240" in halt)
    if not reads_dhcsr or "wfi" not in halt or "bkpt" not in halt:
        faults.append("the final halt does not check DHCSR for a debugger and wait for interrupts")
    # The captured registers go back before the first breakpoint, so a debugger sees the crash.
    restores = [i for i, text in enumerate(halt.splitlines()) if text.startswith("ldmia")
                and "r0," in text and "fp}" in text]
    restores_lr = [i for i, text in enumerate(halt.splitlines()) if text.startswith("ldr") and "lr," in text]
    breaks = [i for i, text in enumerate(halt.splitlines()) if text.startswith("bkpt")]
    if not restores or not restores_lr or not breaks or max(restores[0], restores_lr[0]) > breaks[0]:
        faults.append("the final halt does not put the captured registers back before its breakpoint")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--size", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--scheduler-api", required=True)
    parser.add_argument("--budget", type=int, required=True, help="most bytes of code and data")
    parser.add_argument("--heap", type=int, required=True, help="fewest bytes of heap")
    args = parser.parse_args()

    allowed = {line.strip() for line in open(args.scheduler_api)
               if line.strip() and not line.startswith("#")}
    table = symbols(args.nm, args.elf)
    undefined = sorted(name for name, (kind, _) in table.items() if kind == "U")
    stray = [name for name in undefined if name not in allowed]
    ok = True
    print(f"Undefined symbols: {len(undefined)}, all of the scheduler's API" if not stray
          else f"Undefined symbols outside the scheduler's API ({len(stray)}):")
    for name in stray:
        print(f"  {name}")
    ok &= not stray

    sizes = subprocess.run([args.size, "-B", args.elf], check=True, capture_output=True,
                           text=True).stdout.splitlines()[1].split()
    text, data, bss = (int(value) for value in sizes[:3])
    image = table["__heap_start"][1] - 0x20000000
    heap = table["__heap_end"][1] - table["__heap_start"][1]
    print(f"Image: text {text}, data {data}, bss {bss}: {image} of {args.budget} bytes "
          f"({100 * image / args.budget:.1f} %); heap region {heap} bytes (at least {args.heap})")
    if image > args.budget or heap < args.heap:
        print("The image exceeds its budget.")
        ok = False
    faults = crash_path_faults(args.objdump, args.elf)
    print("Crash path: registers stored on entry and put back at the halt, halt checks for a debugger" if not faults
          else "Crash path: " + "; ".join(faults))
    ok &= not faults
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
