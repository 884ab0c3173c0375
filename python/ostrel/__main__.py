"""The `ostrel` shell command.

Help and reports go to standard output, usage errors (status 2) and failures
(status 1) to standard error; the status comes from the command itself.
"""

import sys

from ._native import ext


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    # Reports are written straight to file descriptors 1 and 2.
    sys.stdout.flush()
    sys.stderr.flush()
    status, _, _ = ext.run_shell(["ostrel", *args], False)
    return int(status)


if __name__ == "__main__":
    sys.exit(main())
