"""The program and its toolkit module share one copy of the base and POSIX
layers: the module shows only its entry point, takes everything else it
shares from the program, and a language switch the backend makes is undone
for the processes the program starts."""
import argparse
import os
import subprocess
import sys
import unittest

ARGS = None


def dynamic_symbols(path, defined):
    flag = "--defined-only" if defined else "--undefined-only"
    out = subprocess.run(["nm", "-D", flag, path], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def archive_globals(path):
    """The global symbols an archive defines (its functions and data)."""
    out = subprocess.run(["nm", "--defined-only", "-g", path], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TDBR":
            names.add(parts[2])
    return names


class LinkedOnceTest(unittest.TestCase):
    def test_the_module_shows_only_its_entry_point(self):
        self.assertEqual(dynamic_symbols(ARGS.module, defined=True), {"varno_gtk_platform_create"})

    def test_what_the_module_leaves_open_of_ours_the_program_lends(self):
        ours = {s for s in dynamic_symbols(ARGS.module, defined=False) if "5varno" in s}
        self.assertTrue(ours, "the module takes the shared layers from the program")
        self.assertEqual(ours - dynamic_symbols(ARGS.program, defined=True), set())

    def test_the_module_carries_no_copy_of_the_shared_layers(self):
        shared = archive_globals(ARGS.posix) | archive_globals(ARGS.base)
        out = subprocess.run(["nm", "--defined-only", ARGS.module], check=True, capture_output=True,
                             text=True).stdout
        strong = {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3
                  and line.split()[1] in "TtDdBbRr"}
        self.assertEqual(shared & strong, set())

    def test_a_child_of_the_program_gets_the_desktops_language_environment(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"LANG": "C", "LANGUAGE": "de"})
        run = subprocess.run([ARGS.probe], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        child = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
        self.assertEqual(child.get("LANGUAGE"), "de", run.stdout)
        self.assertNotIn("LC_MESSAGES", child, run.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("program", "module", "probe", "posix", "base"):
        parser.add_argument(f"--{name}", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
