"""scripts/check-layers on small trees, each with one fault of the kinds it
looks for, and on one without."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "check-layers")

# A tree that passes: a seam, a backend below the desktop, each in its
# namespace.
GOOD = {
    "platform/clipboard.h": 'namespace brenvolisca {\n}\n',
    "platform/selection/latin1.h": 'namespace brenvolisca::selection {\n}\n',
    "platform/x11/owner.h": '#include "platform/selection/latin1.h"\n'
                            'namespace brenvolisca::x11 {\nusing Reply = int;\n}\n',
    "platform/wayland/owner.cpp": '#include "platform/selection/latin1.h"\n'
                                  'namespace brenvolisca::wayland {\nusing posix::After;\n}\n',
    "platform/desktop/clipboard.cpp": '#include "platform/clipboard.h"\n'
                                      '#include "platform/x11/owner.h"\n'
                                      'namespace brenvolisca::desktop {\n}\n'
                                      'namespace brenvolisca {\n}\n',
    "run/join_run.cpp": '#include "platform/clipboard.h"\n',
}


def run_check(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_in_its_layers_passes(self):
        self.assertEqual(run_check(GOOD), (0, ""))

    def test_each_fault_is_named(self):
        cases = [
            ("an include that points up", "platform/x11/owner.h",
             '#include "platform/desktop/ownership.h"\nnamespace brenvolisca::x11 {\n}\n',
             "platform/x11/owner.h: includes platform/desktop/ownership.h, which is not below it"),
            ("one backend including another", "platform/wayland/owner.cpp",
             '#include "platform/x11/owner.h"\nnamespace brenvolisca::wayland {\n}\n',
             "platform/wayland/owner.cpp: includes platform/x11/owner.h, which is not below it"),
            ("a using-declaration in a header", "platform/x11/owner.h",
             'namespace brenvolisca::x11 {\nusing posix::After;\n}\n',
             "platform/x11/owner.h: a header holds `using posix::After;`"),
            ("a header in another folder's namespace", "platform/x11/owner.h",
             'namespace brenvolisca::desktop {\n}\n',
             "platform/x11/owner.h: namespace brenvolisca::desktop in platform/x11/"),
            ("a root header that only the Linux backends include",
             "platform/x11/owner.h",
             '#include "platform/incoming_text.h"\nnamespace brenvolisca::x11 {\n}\n',
             "platform/incoming_text.h: only the Linux backends include it"),
            ("a folder that no layer names", "platform/linux/files.cpp",
             'namespace brenvolisca::desktop {\n}\n', "platform/linux/: a folder that no layer names"),
        ]
        for name, path, text, message in cases:
            with self.subTest(name):
                tree = dict(GOOD, **{path: text, "platform/incoming_text.h": ""})
                status, output = run_check(tree)
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)


if __name__ == "__main__":
    unittest.main()
