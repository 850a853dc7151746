#!/usr/bin/env python3
"""Deepest stack each thread of the image can reach, against the stack it is given.

Reads the call graphs GCC writes with -fcallgraph-info=su (one .ci file per object:
each function's frame size and its direct calls) and the thread table
(platform/device/threads.txt). A thread's figure is the deepest chain of frames from
its entry functions.

Calls through pointers follow the reviewed table of their targets
(platform/device/indirect_calls.txt). The table is checked against the call graph: a
call through a pointer that the table does not list, an entry for a caller that makes
no such call, and an entry naming a function the image does not have all fail the
report, so the table cannot fall behind the code.

"-" says the image installs no function there (for example no static constructors).
What the graph cannot bound is listed, not guessed: calls the table leaves open ("?"),
recursion, frames of dynamic size, and functions without a frame size (the C library
and the scheduler, which are not compiled here).

Exit status 1 when a thread's known depth does not fit its stack, 2 when the tables and
the call graph disagree.
"""
import argparse
import pathlib
import re
import sys

import machine_frames

NODE = re.compile(r'node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
FRAME = re.compile(r"\\n(\d+) bytes \((static|dynamic[^)]*)\)")
INDIRECT = "__indirect_call"
# GCC's clones keep the name they were cloned from.
CLONE = re.compile(r"\.(isra|constprop|part|cold)(\.\d+)?")
# A complete-object constructor or destructor (C1, D1) is emitted as an alias of the
# base-object one (C2, D2), which carries the frame.
ALIAS = re.compile(r"(?<=[0-9A-Za-z_])([CD])1E")
ANONYMOUS = "{anonymous}::"
# "f()::<lambda(int)>::_FUN" -> "f::lambda::_FUN"
LAMBDA = re.compile(r"\((?:[^()]|\([^()]*\))*\)::<lambda\((?:[^()]|\([^()]*\))*\)>")
OPEN = "?"
NONE = "-"
MACHINE_CODE = "machine code"
ROOT = str(pathlib.Path(__file__).resolve().parents[2]) + "/"


class TableError(Exception):
    """The tables and the call graph disagree."""


class Function:
    def __init__(self, title, label, unit):
        self.title = title
        parts = label.split("\\n")
        self.name = parts[0]
        # "file:line:column" of the definition.
        self.source = parts[1].rsplit(":", 2)[0].removeprefix(ROOT) if len(parts) > 2 else ""
        self.unit = unit
        frame = FRAME.search(label)
        self.frame = int(frame.group(1)) if frame else None
        self.dynamic = bool(frame and frame.group(2) != "static")
        self.calls = []

    @classmethod
    def from_machine_code(cls, functions):
        """One function from the image's code; where local functions share a symbol name,
        the largest frame and every call of them."""
        function = cls(functions[0].name, functions[0].name, MACHINE_CODE)
        function.frame = max(each.frame for each in functions)
        function.dynamic = any(each.dynamic for each in functions)
        function.calls = [(call, MACHINE_CODE) for each in functions for call in each.calls]
        function.calls += [(INDIRECT, MACHINE_CODE)] if any(each.indirect for each in functions) else []
        return function

    @property
    def qualified(self):
        # GCC writes no signature for some variadic functions: their title is the name.
        name = qualified_name(self.name)
        return name if name.isidentifier() or "::" in name else self.title

    @property
    def indirect(self):
        return any(target == INDIRECT for target, _ in self.calls)


def plain_name(signature):
    """'int32_t init_task(void*)' -> 'init_task'; '{anonymous}::thread_body(void*)' -> 'thread_body'."""
    head = signature.split("(", 1)[0]
    return head.split()[-1].split("::")[-1] if head.split() else head


def qualified_name(signature):
    """'void {anonymous}::Sink::put(char)' -> 'Sink::put'; 'cJSON_New_Item.isra' -> 'cJSON_New_Item'."""
    head = CLONE.sub("", LAMBDA.sub("::lambda", signature.split(" [with ", 1)[0]).split("(", 1)[0])
    depth = 0
    start = 0
    for index, char in enumerate(head):  # the return type ends at the last space outside <>
        depth += {"<": 1, ">": -1}.get(char, 0)
        if char == " " and depth == 0:
            start = index + 1
    return head[start:].replace(ANONYMOUS, "")


def load(build_dir, machine=None):
    """title -> [Function], one per unit that defines it; functions the call graph
    lacks come from `machine` (symbol name -> [machine_frames.MachineFunction])."""
    defined = {}
    # Objects of the build's targets only (not the compiler checks CMake ran).
    for ci in sorted(pathlib.Path(build_dir).rglob("*.dir/**/*.ci")):
        unit = str(ci)
        local = {}
        edges = []
        for line in ci.read_text(errors="replace").splitlines():
            node = NODE.match(line)
            if node:
                function = Function(node.group(1), node.group(2), unit)
                if function.frame is not None:
                    local[function.title] = function
                    defined.setdefault(function.title, []).append(function)
                continue
            edge = EDGE.match(line)
            if edge:
                edges.append((edge.group(1), edge.group(2)))
        for source, target in edges:
            if source in local:
                local[source].calls.append((target, unit))
    called = [target for functions in defined.values() for function in functions for target, _ in function.calls]
    for target in called:
        add_from_machine_code(defined, machine or {}, target)
    return defined


def add_from_machine_code(defined, machine, title):
    """Adds the function `title` and what it calls from the machine code, where the call
    graph has neither it nor its alias."""
    pending = [title]
    while pending:
        title = pending.pop()
        if title == INDIRECT or title in defined or ALIAS.sub(r"\g<1>2E", title) in defined:
            continue
        symbol = title.rsplit(":", 1)[-1]  # a local function's title is "file:symbol"
        if symbol not in machine:
            continue
        function = Function.from_machine_code(machine[symbol])
        function.title = title
        defined[title] = [function]
        pending += [target for target, _ in function.calls]


def resolve(defined, title, unit):
    candidates = defined.get(title) or defined.get(ALIAS.sub(r"\g<1>2E", title), [])
    for function in candidates:  # a unit's own (static) function first
        if function.unit == unit:
            return function
    return candidates[0] if candidates else None


def names_index(defined):
    """name -> the functions a table may mean by it."""
    index = {}
    for functions in defined.values():
        for function in functions:
            for name in {function.qualified, plain_name(CLONE.sub("", function.name))}:
                index.setdefault(name, []).append(function)
    return index


def matching(index, pattern):
    """The functions a table names: "name" (plain or qualified, as in "Sink::put"), or
    "name @ path" where more than one function has that name (path: the end of the
    source file's path)."""
    name, _, path = (part.strip() for part in pattern.partition("@"))
    return [function for function in index.get(name, []) if not path or function.source.endswith(path)]


def table_lines(path):
    """(line number, text) of a table, without comments and blank lines."""
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if line:
            yield number, line


THREAD = re.compile(r"^(.*?)\s*\[([^\]]+)\]$")


def load_indirect_calls(defined, path, machine=None, threads=None):
    """((title, unit) of each caller, thread or None) -> the functions its calls through
    pointers reach, or None where the table leaves them open. "caller [thread]" holds in
    that thread's rows only (one event loop's handlers, say), before the caller's line
    for every thread. Raises TableError for an entry the call graph contradicts."""
    index = names_index(defined)
    for _, line in table_lines(path):  # the C library's functions come from the machine code
        for name in re.split(r"[|,]", line):
            if name.strip() not in index:
                add_from_machine_code(defined, machine or {}, name.strip())
    index = names_index(defined)
    table = {}
    errors = []
    for number, line in table_lines(path):
        where = f"{path}:{number}"
        caller, separator, targets = (part.strip() for part in line.partition("|"))
        if not separator or not targets:
            errors.append(f"{where}: expected 'caller | target, target' or 'caller | {OPEN}'")
            continue
        thread = None
        in_thread = THREAD.match(caller)
        if in_thread:
            caller, thread = in_thread.group(1), in_thread.group(2)
            if thread not in (threads or ()):
                errors.append(f"{where}: no thread {thread}")
        callers = [function for function in matching(index, caller) if function.indirect]
        if not callers:
            errors.append(f"{where}: no function {caller} calls through a pointer")
        reached = None
        if targets == NONE:
            reached = []
        elif targets != OPEN:
            reached = []
            for target in (part.strip() for part in targets.split(",")):
                functions = matching(index, target)
                if not functions:
                    errors.append(f"{where}: no function {target}")
                reached += functions
        for function in callers:
            key = (key_of(function), thread)
            if key in table:
                errors.append(f"{where}: {caller} is listed twice")
            table[key] = reached
    if errors:
        raise TableError("\n".join(errors))
    return table


def key_of(function):
    return (function.title, function.unit)


class Walk:
    """Depths of functions, over the graph's strongly connected components: a function
    that can call itself, directly or through others, shares one component with them, and
    a chain through it is bounded by the table of recursion bounds (no function of the
    component active more than N times at once) or counted once and listed as unknown."""

    def __init__(self, defined, indirect_calls, recursion_bounds=None, thread=None):
        self.defined = defined
        # A row such as "Gui (frame handed over)" is a view of the thread Gui.
        self.threads = (thread, thread.split(" (", 1)[0]) if thread else ()
        self.indirect_calls = indirect_calls
        self.recursion_bounds = recursion_bounds or {}
        self.successors = {}  # key -> callees
        self.component = {}  # key -> component number
        self.members = []  # component number -> functions
        self.memo = {}  # component number -> (depth, deepest exit)
        self.unknown = set()
        self.unlisted = set()
        self.unlisted_recursion = set()

    def callees(self, function):
        for target, unit in function.calls:
            if target != INDIRECT:
                callee = resolve(self.defined, target, unit)
                if callee is None:
                    self.unknown.add(f"not measured: {target}")
                else:
                    yield callee
                continue
            key = next((key for key in ((key_of(function), thread) for thread in self.threads)
                        if key in self.indirect_calls), (key_of(function), None))
            if key not in self.indirect_calls:
                self.unlisted.add(f"{function.qualified} @ {function.source}")
            elif self.indirect_calls[key] is None:
                self.unknown.add(f"call through a pointer in {function.name} (open in the table)")
            else:
                yield from self.indirect_calls[key]

    def find_components(self, function):
        """Tarjan's algorithm over what `function` reaches."""
        index = {}
        low = {}
        stack = []
        on_stack = set()

        def visit(function):
            key = key_of(function)
            index[key] = low[key] = len(index)
            stack.append(function)
            on_stack.add(key)
            self.successors[key] = list(dict.fromkeys(self.callees(function)))
            for callee in self.successors[key]:
                callee_key = key_of(callee)
                if callee_key in self.component:
                    continue
                if callee_key not in index:
                    visit(callee)
                    low[key] = min(low[key], low[callee_key])
                elif callee_key in on_stack:
                    low[key] = min(low[key], index[callee_key])
            if low[key] == index[key]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(key_of(member))
                    self.component[key_of(member)] = len(self.members)
                    members.append(member)
                    if key_of(member) == key:
                        break
                self.members.append(members)

        if key_of(function) not in self.component:
            limit = sys.getrecursionlimit()
            sys.setrecursionlimit(max(limit, 20000))
            try:
                visit(function)
            finally:
                sys.setrecursionlimit(limit)
        return self.component[key_of(function)]

    def recursive(self, number):
        members = self.members[number]
        only = key_of(members[0])
        return len(members) > 1 or any(key_of(callee) == only for callee in self.successors[only])

    def recursion_bound(self, number):
        """The bound of a recursion, OPEN where the table leaves it open, None where the
        table does not list it."""
        listed = [self.recursion_bounds[key_of(member)] for member in self.members[number]
                  if key_of(member) in self.recursion_bounds]
        bounds = [bound for bound in listed if bound is not None]
        return max(bounds) if bounds else OPEN if listed else None

    def component_depth(self, number):
        if number in self.memo:
            return self.memo[number][0]
        members = self.members[number]
        deepest, deepest_exit = 0, None
        for member in members:
            if member.dynamic:
                self.unknown.add(f"dynamic frame: {member.name}")
            for callee in self.successors[key_of(member)]:
                callee_number = self.component[key_of(callee)]
                if callee_number != number and self.component_depth(callee_number) > deepest:
                    deepest, deepest_exit = self.component_depth(callee_number), callee
        frames = sum(member.frame for member in members)
        if self.recursive(number):
            bound = self.recursion_bound(number)
            if bound in (None, OPEN):
                first = min(members, key=lambda member: plain_name(member.name))
                names = ", ".join(sorted(plain_name(member.name) for member in members))
                if bound is None:
                    self.unlisted_recursion.add(f"{first.qualified} @ {first.source} ({names})")
                else:
                    self.unknown.add(f"recursion counted once (open in the table): {names}")
                bound = 1
            frames *= bound
        self.memo[number] = (frames + deepest, deepest_exit)
        return self.memo[number][0]

    def depth(self, function):
        return self.component_depth(self.find_components(function))

    def chain(self, function):
        """The deepest chain from `function`, as "name (frame)" steps; a recursion as
        "name, name (N x frames)"."""
        steps = []
        while function is not None:
            number = self.component[key_of(function)]
            if self.recursive(number):
                members = self.members[number]
                names = ", ".join(sorted(plain_name(member.name) for member in members))
                bound = self.recursion_bound(number)
                bound = bound if isinstance(bound, int) else 1
                steps.append(f"{names} ({bound} x {sum(member.frame for member in members)})")
            else:
                steps.append(f"{plain_name(function.name)} ({function.frame})")
            function = self.memo[number][1]
        return steps


def load_recursion_bounds(defined, indirect_calls, path):
    """(title, unit) of a function -> the most activations of its recursion at once.
    Raises TableError for an entry naming no function, or one that does not recurse."""
    index = names_index(defined)
    everything = Walk(defined, indirect_calls)
    bounds = {}
    errors = []
    for number, line in table_lines(path):
        where = f"{path}:{number}"
        name, separator, bound = (part.strip() for part in line.partition("|"))
        if not separator or not (bound == OPEN or bound.isdigit() and int(bound) >= 1):
            errors.append(f"{where}: expected 'function | most activations at once' or 'function | {OPEN}'")
            continue
        functions = matching(index, name)
        if not functions:
            errors.append(f"{where}: no function {name}")
        for function in functions:
            if not everything.recursive(everything.find_components(function)):
                errors.append(f"{where}: {name} does not call itself")
            bounds[key_of(function)] = None if bound == OPEN else int(bound)
    if errors:
        raise TableError("\n".join(errors))
    return bounds


def find(defined, name):
    for functions in defined.values():
        for function in functions:
            if function.title == name or plain_name(function.name) == name:
                return function
    return None


def report(build, threads, indirect_calls_path, recursion_bounds_path=None, machine=None, verbose=False,
           out=sys.stdout):
    """Prints the report; returns the exit status."""
    defined = load(build, machine)
    rows = [[part.strip() for part in line.split("|")] for _, line in table_lines(threads)]
    try:
        indirect_calls = load_indirect_calls(defined, indirect_calls_path, machine, {row[0] for row in rows})
        recursion_bounds = (load_recursion_bounds(defined, indirect_calls, recursion_bounds_path)
                            if recursion_bounds_path else {})
    except TableError as error:
        print(f"stack report: the tables disagree with the call graph:\n{error}", file=sys.stderr)
        return 2

    index = names_index(defined)

    def lookup(entry, thread):
        """Every function of that name (a template's instances, a function and its clones),
        the deepest first."""
        functions = sorted(matching(index, entry) or [f for f in [find(defined, entry)] if f],
                           key=lambda function: -function.frame)
        if not functions:
            raise TableError(f"stack report: no function {entry} for thread {thread}")
        return functions

    failed = False
    unlisted = set()
    unlisted_recursion = set()
    print("Stack use per thread (deepest known chain of frames, bytes):", file=out)
    for name, size, chain in rows:
        if not chain:
            print(f"  {name:<28} {'-':>6} of {size:>5}  kernel code only, not measured here", file=out)
            continue
        walk = Walk(defined, indirect_calls, recursion_bounds, name)
        # "a > b, c": a's own frame holds while b or c runs (a calls them through a pointer);
        # what a calls before or after them is not on the stack at the same time.
        *holders, last = chain.split(" > ")
        try:
            held = [lookup(holder.strip(), name)[0] for holder in holders]
            entries = [function for entry in last.split(",") if entry.strip()
                       for function in lookup(entry.strip(), name)]
        except TableError as missing:
            print(missing, file=sys.stderr)
            return 2
        deepest_entry = max(entries, key=walk.depth)
        total = sum(function.frame for function in held) + walk.depth(deepest_entry)
        steps = [f"{plain_name(function.name)} ({function.frame})" for function in held]
        steps += walk.chain(deepest_entry)
        fits = total <= int(size)
        failed |= not fits
        unlisted |= walk.unlisted
        unlisted_recursion |= walk.unlisted_recursion
        unknown = sorted(walk.unknown)
        print(f"  {name:<28} {total:>6} of {size:>5}  {'fits' if fits else 'DOES NOT FIT'}"
              f"  ({len(unknown)} unknown)", file=out)
        if verbose or not fits:
            print("      deepest: " + " > ".join(steps), file=out)
        for item in unknown if verbose else []:
            print(f"      {item}", file=out)
    if unlisted:
        print(f"stack report: calls through pointers that {indirect_calls_path} does not list "
              f"(name their targets, or '{OPEN}' with the reason):", file=sys.stderr)
        for caller in sorted(unlisted):
            print(f"  {caller}", file=sys.stderr)
    if unlisted_recursion:
        print(f"stack report: recursion that {recursion_bounds_path} does not bound "
              f"(the most activations at once, or '{OPEN}' with the reason):", file=sys.stderr)
        for function in sorted(unlisted_recursion):
            print(f"  {function}", file=sys.stderr)
    if unlisted or unlisted_recursion:
        return 2
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="device build directory")
    parser.add_argument("--threads", required=True, help="thread table")
    parser.add_argument("--indirect-calls", required=True, help="table of the targets of calls through pointers")
    parser.add_argument("--recursion-bounds", help="table of the most activations of each recursion")
    parser.add_argument("--elf", help="the linked image, for the functions the call graphs lack")
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("--verbose", action="store_true", help="list every unknown")
    args = parser.parse_args()
    machine = machine_frames.load(args.objdump, args.nm, args.elf) if args.elf else None
    return report(args.build, args.threads, args.indirect_calls, args.recursion_bounds, machine, args.verbose)


if __name__ == "__main__":
    sys.exit(main())
