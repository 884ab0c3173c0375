"""The `ostrel` shell command: the command line with shell conventions.

Help goes to standard output with exit status 0; a usage error goes to
standard error with status 2; a failed command with status 1.
"""

import sys

from .ostrel_core import run_cli

_USAGE_HINT = "Run with --help for more information."


def _is_help(text: str) -> bool:
    lines = text.split("\n", 2)
    return len(lines) > 1 and lines[1].startswith("Usage: ")


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    sys.stdout.flush()  # reports are written straight to file descriptor 1
    try:
        run_cli(["ostrel", *args])
    except RuntimeError as failure:
        text = str(failure)
        if text.endswith(_USAGE_HINT):
            print(text, file=sys.stderr)
            return 2
        if _is_help(text):
            print(text)
            return 0
        print(f"ostrel: {text}", file=sys.stderr)
        return 1
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as fault:  # the module's internal-failure exception
        print(f"ostrel: {fault}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
