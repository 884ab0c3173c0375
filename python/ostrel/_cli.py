"""cli(): the shell command run in this process, its text returned."""

import contextlib
import io
import os
import sys
import tempfile
from collections.abc import Iterator, Sequence


@contextlib.contextmanager
def _descriptor_1_into(file: io.BufferedRandom) -> Iterator[None]:
    """Points file descriptor 1 at `file` for the block (the native reports write there)."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        os.dup2(file.fileno(), 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def cli(args: Sequence[str | os.PathLike[str]]) -> tuple[int, str]:
    """Runs the ``ostrel`` shell command with `args` and returns ``(status, output)``.

    `args` are what follows the program name, e.g. ``["list", "file.pdf"]``.
    The status is the command's exit status (0 success or help, 2 usage
    error, 1 failure); the output is what it printed, standard output then
    standard error, as text. Meant for tests and notebooks: while it runs,
    anything else this process writes to file descriptor 1 lands in the
    output too.
    """
    # Imported here: importing it with the package would trouble ``python -m ostrel``.
    from .__main__ import main

    argv = [os.fspath(arg) for arg in args]
    printed = io.StringIO()
    with tempfile.TemporaryFile() as reports:
        with (
            _descriptor_1_into(reports),
            contextlib.redirect_stdout(printed),
            contextlib.redirect_stderr(printed),
        ):
            status = main(argv)
        reports.seek(0)
        written = reports.read().decode("utf-8", "replace")
    return status, written + printed.getvalue()
