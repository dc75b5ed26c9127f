"""The layer check holds for the real tree and catches a portable file that
reaches a backend or the toolkit."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check_includes.py"
SRC = HERE.parent.parent / "src"
LAYERS = HERE.parent.parent / "cmake" / "layers.py"


def run(src):
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)


class Layering(unittest.TestCase):
    def test_the_program_keeps_its_layers(self):
        r = run(SRC)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_a_portable_file_reaching_a_backend_or_the_toolkit_fails(self):
        cases = {
            "ui/menu.cpp": ('#include "platform/linux/gtk_platform.hpp"\n',
                            'ui/menu.cpp:1: includes "platform/linux/gtk_platform.hpp": ui/ may include only'),
            "desktop/tray.cpp": ("#include <gtk/gtk.h>\n",
                                 "desktop/tray.cpp:1: includes <gtk/gtk.h>: toolkit headers belong in platform/linux/ only"),
            "shell/app.cpp": ('#include <vector>\n#include "updates/task.hpp"\n',
                              'shell/app.cpp:2: includes "updates/task.hpp": shell/ may include only'),
            "platform/posix/x.cpp": ('#include "shell/app.hpp"\n',
                                     'platform/posix/x.cpp:1: includes "shell/app.hpp"'),
            "platform/api/y.hpp": ("#include <webkit2/webkit2.h>\n", "platform/api/y.hpp:1: includes <webkit2/webkit2.h>"),
        }
        # The operating system's headers, in every portable room (the fake too).
        for path, header in [("updates/install.cpp", "unistd.h"), ("desktop/a.cpp", "sys/stat.h"),
                             ("shell/worker_pool.cpp", "pthread.h"), ("base/x.hpp", "dlfcn.h"),
                             ("updates/staging.cpp", "sys/random.h"), ("navigation/d.cpp", "fcntl.h"),
                             ("platform/api/z.hpp", "sys/types.h"), ("platform/fake/f.cpp", "pwd.h"),
                             ("app/main.cpp", "linux/limits.h")]:
            cases[path] = (f"#include <string>\n#include <{header}>\n",
                           f"{path}:2: includes <{header}>: system headers belong in platform/posix/")
        for path, (text, expected) in cases.items():
            with self.subTest(path), tempfile.TemporaryDirectory() as d:
                f = pathlib.Path(d) / path
                f.parent.mkdir(parents=True)
                f.write_text(text)
                r = run(d)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(expected, r.stdout)

    def test_the_backend_may_use_the_toolkit_and_the_system_layers_the_system(self):
        files = {
            "platform/linux/gtk_window.cpp": '#include <gtk/gtk.h>\n#include "platform/posix/system.hpp"\n',
            "platform/linux/wkg_sandbox.cpp": "#include <sys/prctl.h>\n#include <unistd.h>\n",
            "platform/posix/fd.cpp": "#include <unistd.h>\n#include <fcntl.h>\n",
            "platform/macos/bundle.cpp": "#include <mach-o/dyld.h>\n",
            # Standard C and C++ headers and other libraries are no system interface.
            "updates/install.cpp": "#include <cstdio>\n#include <cerrno>\n#include <archive.h>\n",
        }
        with tempfile.TemporaryDirectory() as d:
            for path, text in files.items():
                f = pathlib.Path(d) / path
                f.parent.mkdir(parents=True, exist_ok=True)
                f.write_text(text)
            r = run(d)
            self.assertEqual(r.returncode, 0, r.stdout)


class CompiledLayers(unittest.TestCase):
    """The include directories the build gives each room: an include across the
    layers does not compile, one within them does."""

    def compiles(self, views, room, include):
        with tempfile.TemporaryDirectory() as d:
            f = pathlib.Path(d) / "probe.cpp"
            f.write_text(f'#include "{include}"\n')
            r = subprocess.run(["g++", "-std=c++23", "-fsyntax-only", "-I", str(views / room), str(f)],
                               capture_output=True, text=True)
            return r.returncode == 0, r.stderr

    def test_each_room_sees_only_what_it_may_include(self):
        cases = [
            ("ui", "navigation/downloads.hpp", False),
            ("ui", "content/scheme.hpp", True),        # the one excepted header
            ("ui", "content/sniff.hpp", False),
            ("ui", "shell/app.hpp", True),
            ("shell", "desktop/window_state.hpp", False),
            ("platform-posix", "shell/app.hpp", False),
            ("platform-linux", "platform/posix/system.hpp", True),
            ("platform-linux", "navigation/policy.hpp", False),
            ("base", "platform/api/platform.hpp", False),
            ("app", "platform/linux/backend.hpp", True),
            ("app", "platform/linux/gtk_platform.hpp", False),
        ]
        with tempfile.TemporaryDirectory() as d:
            views = pathlib.Path(d)
            subprocess.run([sys.executable, str(LAYERS), "views", str(SRC), str(views)], check=True)
            for room, include, ok in cases:
                with self.subTest(room=room, include=include):
                    compiled, why = self.compiles(views, room, include)
                    self.assertEqual(compiled, ok, why)


if __name__ == "__main__":
    unittest.main()
