"""What the source checks of cmake/ share: their list of exceptions, and
their self-test's run over a tree of its own."""
import os
import subprocess
import sys
import tempfile


def listed(path):
    """The entries of an exceptions file: its lines, blank and # lines left out."""
    with open(path, encoding='utf-8') as f:
        return {line.strip() for line in f if line.strip() and not line.startswith('#')}


def run_on_tree(script, files):
    """Runs `script` on a temporary tree of `files` (path under the tree → text)."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write(text)
        return subprocess.run([sys.executable, script, root], capture_output=True, text=True)
