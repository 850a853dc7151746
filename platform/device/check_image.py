#!/usr/bin/env python3
"""Checks of the linked device image that stand in for running it.

- Undefined symbols: the link leaves the scheduler open (the FreeRTOS kernel is linked
  where it is available); every other undefined symbol (a host function, a simulator
  function, a C library allocator or system call) fails the check.
- Size: code and data against their budget, and the heap region that remains.
"""
import argparse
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--size", required=True)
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
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
