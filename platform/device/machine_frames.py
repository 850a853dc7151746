"""Frames and calls of the image's functions read from its machine code.

GCC's call graph covers the code compiled here, but not the C library and compiler
helpers linked from newlib and libgcc, and it misses some clones GCC splits off (".part"
functions) and functions folded into an identical one. The linked image has their code:
for each function, the frame is what its pushes and stack-pointer subtractions reserve,
and its calls are its branches with link and its branches to other functions (tail
calls, counted as calls so that the figure stays an upper bound).
"""
import re
import subprocess

HEADER = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\t(\S+)(?:\t(.*))?$")
TARGET = re.compile(r"<([^+>]+)(\+0x[0-9a-f]+)?>")
REGISTERS = re.compile(r"\{([^}]*)\}")
IMMEDIATE = re.compile(r"#(\d+)")
CONDITIONS = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"}


class MachineFunction:
    def __init__(self, name, address):
        self.name = name
        self.address = address
        self.frame = 0
        self.dynamic = False
        self.calls = []  # symbol names
        self.indirect = False


def register_count(operands):
    """Registers in a list such as "{r4, r5, lr}" or "{d8-d9}"; d registers count twice."""
    registers = REGISTERS.search(operands)
    count = 0
    for item in registers.group(1).split(",") if registers else []:
        item = item.strip()
        first, _, last = item.partition("-")
        span = int(last[1:]) - int(first[1:]) + 1 if last else 1
        count += span * (2 if first.startswith("d") else 1)
    return count


def is_branch(base):
    return base in ("b", "bl", "blx", "bx") or (base[:1] == "b" and base[1:] in CONDITIONS)


def account(function, mnemonic, operands):
    base = mnemonic.split(".")[0]
    if base == "push" or (base == "stmdb" and operands.startswith("sp!")) or base == "vpush":
        function.frame += 4 * register_count(operands)
    elif base in ("sub", "subw") and operands.startswith("sp,"):
        immediate = IMMEDIATE.search(operands)
        if immediate:
            function.frame += int(immediate.group(1))
        else:
            function.dynamic = True
    elif is_branch(base):
        target = TARGET.search(operands)
        if target is None:
            # A branch to a register other than the return address: through a pointer.
            if base in ("blx", "bx") and operands.split()[0] != "lr":
                function.indirect = True
        elif base in ("bl", "blx") or target.group(1) != function.name:
            function.calls.append(target.group(1))


def load(objdump, nm, elf):
    """Symbol name -> [MachineFunction] (local symbols may share a name; a function
    folded into another has the other's code)."""
    disassembly = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], check=True,
                                 capture_output=True, text=True).stdout
    symbols = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    return parse(disassembly, symbols)


def parse(disassembly, symbols=""):
    by_address = {}
    current = None
    for line in disassembly.splitlines():
        header = HEADER.match(line)
        if header:
            current = MachineFunction(header.group(2), int(header.group(1), 16))
            by_address[current.address] = current
            continue
        instruction = INSTRUCTION.match(line)
        if current is not None and instruction:
            account(current, instruction.group(1), instruction.group(2) or "")
    functions = {}
    for function in by_address.values():
        functions.setdefault(function.name, []).append(function)
    for line in symbols.splitlines():  # names the disassembly does not head
        address, kind, *name = line.split()
        function = by_address.get(int(address, 16) & ~1) if kind in "tTW" and name else None
        if function is not None and function not in functions.get(name[0], []):
            functions.setdefault(name[0], []).append(function)
    return functions
