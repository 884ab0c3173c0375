"""cli(): the shell command run in this process, its text returned."""

import os
from collections.abc import Sequence

from ._ext import run_shell


def cli(args: Sequence[str | os.PathLike[str]]) -> tuple[int, str]:
    """Runs the ``ostrel`` shell command with `args` and returns ``(status, output)``.

    `args` are what follows the program name, e.g. ``["list", "file.pdf"]``.
    The status is the command's exit status (0 success or help, 2 usage
    error, 1 failure, 130 interrupted); the output is what it printed,
    standard output then standard error, as text. Nothing reaches this
    process's own standard output or error.
    """
    status, out, err = run_shell(["ostrel", *(os.fspath(arg) for arg in args)], True)
    return status, (out or "") + (err or "")
