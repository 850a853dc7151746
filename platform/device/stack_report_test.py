#!/usr/bin/env python3
"""The stack report on small call graphs of its own: calls through pointers follow the
table, and a table that does not match the graph fails."""
import io
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import machine_frames  # noqa: E402
import stack_report  # noqa: E402

# main (16) calls dispatch (8) directly; dispatch calls through a pointer; on_tick (100)
# and on_idle (40) are the handlers the image installs; helper (24) makes no such call.
# walk_tree (32) calls itself and helper.
GRAPH = r'''graph: { title: "app.c"
node: { title: "main" label: "int main()\napp.c:1:5\n16 bytes (static)" }
node: { title: "dispatch" label: "void dispatch(void*)\napp.c:5:6\n8 bytes (static)" }
edge: { sourcename: "main" targetname: "dispatch" label: "app.c:2:5" }
node: { title: "__indirect_call" label: "Indirect Call Placeholder" shape : ellipse }
edge: { sourcename: "dispatch" targetname: "__indirect_call" label: "app.c:6:5" }
node: { title: "on_tick" label: "void on_tick(void*)\napp.c:9:6\n100 bytes (static)" }
node: { title: "on_idle" label: "void on_idle(void*)\napp.c:10:6\n40 bytes (static)" }
node: { title: "helper" label: "void helper()\napp.c:12:6\n24 bytes (static)" }
edge: { sourcename: "main" targetname: "helper" label: "app.c:3:5" }
node: { title: "walk_tree" label: "void walk_tree(node*)\napp.c:20:6\n32 bytes (static)" }
edge: { sourcename: "walk_tree" targetname: "walk_tree" label: "app.c:21:9" }
edge: { sourcename: "walk_tree" targetname: "helper" label: "app.c:22:9" }
}
'''


class StackReportTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.directory.name)
        graph = self.root / "build" / "app.dir" / "app.c.ci"
        graph.parent.mkdir(parents=True)
        graph.write_text(GRAPH)

    def tearDown(self):
        self.directory.cleanup()

    def run_report(self, table, stack=1024, entry="main", recursion=""):
        (self.root / "threads.txt").write_text(f"main | {stack} | {entry}\nother | 512 | helper\n")
        (self.root / "calls.txt").write_text(table)
        (self.root / "recursion.txt").write_text(recursion)
        out = io.StringIO()
        errors = io.StringIO()
        saved = sys.stderr
        sys.stderr = errors
        try:
            status = stack_report.report(self.root / "build", self.root / "threads.txt", self.root / "calls.txt",
                                         self.root / "recursion.txt", verbose=True, out=out)
        finally:
            sys.stderr = saved
        return status, out.getvalue(), errors.getvalue()

    def test_targets_from_the_table_count_in_the_figure(self):
        cases = [  # table, figure, unknown
            ("dispatch | on_tick, on_idle\n", 124, 0),
            ("dispatch | on_idle\n", 64, 0),
            ("dispatch | -\n", 40, 0),  # none installed: main + helper is the deepest
            ("dispatch | ?  # not known yet\n", 40, 1),
            # A thread's own line comes before the line for every thread.
            ("dispatch [main] | on_idle\ndispatch | on_tick\n", 64, 0),
            ("dispatch [other] | on_idle\ndispatch | on_tick\n", 124, 0),
        ]
        for table, figure, unknown in cases:
            with self.subTest(table=table):
                status, out, _ = self.run_report(table)
                self.assertEqual(status, 0, out)
                self.assertRegex(out, rf"main +{figure} of +1024  fits  \({unknown} unknown\)")

    def test_a_call_through_a_pointer_the_table_does_not_list_fails(self):
        status, _, errors = self.run_report("")
        self.assertEqual(status, 2)
        self.assertIn("dispatch @ app.c", errors)

    def test_a_stale_entry_fails(self):
        cases = [  # table, complaint
            ("dispatch | on_tick, on_gone\n", "no function on_gone"),
            ("dispatch | on_tick\nhelper | on_idle\n", "no function helper calls through a pointer"),
            ("dispatch | on_tick\nremoved | on_idle\n", "no function removed calls through a pointer"),
            ("dispatch | on_tick\ndispatch | on_idle\n", "dispatch is listed twice"),
            ("dispatch\n", "expected 'caller | target, target'"),
            ("dispatch [gone] | on_tick\ndispatch | on_idle\n", "no thread gone"),
        ]
        for table, complaint in cases:
            with self.subTest(table=table):
                status, _, errors = self.run_report(table)
                self.assertEqual(status, 2)
                self.assertIn(complaint, errors)

    def test_a_thread_that_does_not_fit_fails(self):
        status, out, _ = self.run_report("dispatch | on_tick\n", stack=120)
        self.assertEqual(status, 1)
        self.assertIn("DOES NOT FIT", out)
        self.assertIn("deepest: main (16) > dispatch (8) > on_tick (100)", out)

    def test_recursion_counts_its_bound_and_an_unbounded_one_fails(self):
        cases = [  # recursion table, status, figure, unknown
            ("walk_tree | 3\n", 0, 3 * 32 + 24, 0),
            ("walk_tree | ?  # as deep as the tree\n", 0, 32 + 24, 1),
            ("", 2, None, None),
        ]
        for table, status, figure, unknown in cases:
            with self.subTest(table=table):
                result, out, errors = self.run_report("dispatch | on_idle\n", entry="walk_tree", recursion=table)
                self.assertEqual(result, status, out + errors)
                if figure is None:
                    self.assertIn("walk_tree @ app.c (walk_tree)", errors)
                else:
                    self.assertRegex(out, rf"main +{figure} of +1024  fits  \({unknown} unknown\)")

    def test_a_stale_recursion_bound_fails(self):
        for table, complaint in [("helper | 2\n", "helper does not call itself"),
                                 ("gone | 2\n", "no function gone"),
                                 ("walk_tree | 0\n", "expected 'function | most activations at once'")]:
            with self.subTest(table=table):
                status, _, errors = self.run_report("dispatch | on_idle\n", recursion=table)
                self.assertEqual(status, 2)
                self.assertIn(complaint, errors)


class MachineFramesTest(unittest.TestCase):
    DISASSEMBLY = """
20001000 <parse>:
20001000:\tstmdb\tsp!, {r4, r5, r6, r7, r8, lr}
20001004:\tvpush\t{d8}
20001008:\tsub\tsp, #116\t@ 0x74
2000100a:\tbl\t20002000 <strlen>
2000100e:\tbeq.n\t20001014 <parse+0x14>
20001010:\tblx\tr3
20001012:\tb.w\t20003000 <finish>
20001014:\tpop\t{r4, r5, r6, r7, r8, pc}

20002000 <strlen>:
20002000:\tbx\tlr

20003000 <finish>:
20003000:\tpush\t{r3, lr}
20003002:\tsub\tsp, r2
"""
    SYMBOLS = "20003000 t finish\n20003001 t finish_alias\n"

    def test_frames_calls_and_pointer_calls_from_the_code(self):
        functions = machine_frames.parse(self.DISASSEMBLY, self.SYMBOLS)
        parse = functions["parse"][0]
        self.assertEqual(parse.frame, 6 * 4 + 8 + 116)
        self.assertEqual(parse.calls, ["strlen", "finish"])  # a tail call counts as a call
        self.assertTrue(parse.indirect)
        strlen = functions["strlen"][0]
        self.assertEqual((strlen.frame, strlen.calls, strlen.indirect), (0, [], False))
        self.assertTrue(functions["finish"][0].dynamic)
        self.assertIs(functions["finish_alias"][0], functions["finish"][0])


if __name__ == "__main__":
    unittest.main()
