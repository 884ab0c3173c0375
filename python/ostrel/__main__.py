"""The `ostrel` shell command.

Help and reports go to standard output, usage errors (status 2) and failures
(status 1) to standard error; the status comes from the command itself:
130 when Ctrl-C stopped it, 141 when the reader of standard output went away.
"""

import sys

from ._native import ext

INTERRUPTED = 130


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    # Reports are written straight to file descriptors 1 and 2. With a
    # descriptor closed, Python has no stream for it (None).
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            stream.flush()
    try:
        status, _, _ = ext.run_shell(["ostrel", *args], False)
    except KeyboardInterrupt:
        return INTERRUPTED
    return int(status)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C before or after the command (while Python starts or ends).
        sys.exit(INTERRUPTED)
