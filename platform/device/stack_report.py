#!/usr/bin/env python3
"""Deepest stack each thread of the image can reach, against the stack it is given.

Reads the call graphs GCC writes with -fcallgraph-info=su (one .ci file per object:
each function's frame size and its direct calls) and the thread table
(platform/device/threads.txt). A thread's figure is the deepest chain of frames from
its entry functions. What the graph cannot bound is listed, not guessed: calls through
pointers, recursion, frames of dynamic size, and functions without a frame size (the C
library and the scheduler, which are not compiled here).

Exit status 1 when a thread's known depth does not fit its stack.
"""
import argparse
import pathlib
import re
import sys

NODE = re.compile(r'node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
FRAME = re.compile(r"\\n(\d+) bytes \((static|dynamic[^)]*)\)")
INDIRECT = "__indirect_call"


class Function:
    def __init__(self, title, label, unit):
        self.title = title
        self.name = label.split("\\n", 1)[0]
        self.unit = unit
        frame = FRAME.search(label)
        self.frame = int(frame.group(1)) if frame else None
        self.dynamic = bool(frame and frame.group(2) != "static")
        self.calls = []


def plain_name(signature):
    """'int32_t init_task(void*)' -> 'init_task'; '{anonymous}::thread_body(void*)' -> 'thread_body'."""
    head = signature.split("(", 1)[0]
    return head.split()[-1].split("::")[-1] if head.split() else head


def load(build_dir):
    defined = {}  # title -> [Function], one per unit that defines it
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
    return defined


def resolve(defined, title, unit):
    candidates = defined.get(title, [])
    for function in candidates:  # a unit's own (static) function first
        if function.unit == unit:
            return function
    return candidates[0] if candidates else None


class Walk:
    def __init__(self, defined):
        self.defined = defined
        self.memo = {}
        self.deepest_callee = {}
        self.unknown = set()

    def depth(self, function, path=()):
        key = (function.title, function.unit)
        if key in self.memo:
            return self.memo[key]
        if key in path:
            self.unknown.add(f"recursion: {function.name}")
            return 0
        if function.dynamic:
            self.unknown.add(f"dynamic frame: {function.name}")
        deepest = 0
        self.deepest_callee[key] = None
        for target, unit in function.calls:
            if target == INDIRECT:
                self.unknown.add(f"call through a pointer in {function.name}")
                continue
            callee = resolve(self.defined, target, unit)
            if callee is None:
                self.unknown.add(f"not measured: {target}")
                continue
            depth = self.depth(callee, path + (key,))
            if depth > deepest:
                deepest = depth
                self.deepest_callee[key] = callee
        self.memo[key] = function.frame + deepest
        return self.memo[key]


    def chain(self, function):
        """The deepest chain from `function`, as "name (frame)" steps."""
        steps = []
        while function is not None:
            steps.append(f"{plain_name(function.name)} ({function.frame})")
            function = self.deepest_callee.get((function.title, function.unit))
        return steps


def find(defined, name):
    for functions in defined.values():
        for function in functions:
            if function.title == name or plain_name(function.name) == name:
                return function
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="device build directory")
    parser.add_argument("--threads", required=True, help="thread table")
    parser.add_argument("--verbose", action="store_true", help="list every unknown")
    args = parser.parse_args()

    defined = load(args.build)

    def lookup(entry, thread):
        function = find(defined, entry)
        if function is None:
            raise LookupError(f"stack report: no function {entry} for thread {thread}")
        return function

    failed = False
    print("Stack use per thread (deepest known chain of frames, bytes):")
    for line in pathlib.Path(args.threads).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, size, chain = [part.strip() for part in line.split("|")]
        if not chain:
            print(f"  {name:<28} {'-':>6} of {size:>5}  kernel code only, not measured here")
            continue
        walk = Walk(defined)
        # "a > b, c": a's own frame holds while b or c runs (a calls them through a pointer);
        # what a calls before or after them is not on the stack at the same time.
        *holders, last = chain.split(" > ")
        try:
            held = [lookup(holder.strip(), name) for holder in holders]
            entries = [lookup(entry.strip(), name) for entry in last.split(",") if entry.strip()]
        except LookupError as missing:
            print(missing, file=sys.stderr)
            return 2
        deepest_entry = max(entries, key=walk.depth)
        total = sum(function.frame for function in held) + walk.depth(deepest_entry)
        steps = [f"{plain_name(function.name)} ({function.frame})" for function in held]
        steps += walk.chain(deepest_entry)
        fits = total <= int(size)
        failed |= not fits
        unknown = sorted(walk.unknown)
        print(f"  {name:<28} {total:>6} of {size:>5}  {'fits' if fits else 'DOES NOT FIT'}"
              f"  ({len(unknown)} unknown)")
        if args.verbose or not fits:
            print("      deepest: " + " > ".join(steps))
        for item in unknown if args.verbose else []:
            print(f"      {item}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
