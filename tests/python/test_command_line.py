"""run_cli and the ostrel shell command."""

import json
import io
import os
import signal
import subprocess
import sys
import time

import pytest

from ostrel import ostrel_core
from ostrel.ostrel_core import run_cli


@pytest.mark.parametrize("args, message", [
    ("ostrel list x.pdf", "argument 'args': a str cannot be taken as a list of items"),
    (["ostrel", 1], "argument 'args': 'int' object cannot be converted to 'str'"),
    ({"ostrel"}, "argument 'args': 'set' object cannot be converted to 'Sequence'"),
    (7, "argument 'args': 'int' object cannot be converted to 'Sequence'"),
])
def test_arguments_must_be_a_sequence_of_str(args, message):
    with pytest.raises(TypeError) as raised:
        run_cli(args)
    assert str(raised.value) == message


@pytest.mark.parametrize("call, message", [
    (lambda: run_cli(), "run_cli() missing 1 required positional argument: 'args'"),
    (lambda: run_cli([], []), "run_cli() takes 1 positional arguments but 2 were given"),
    (lambda: run_cli([], args=[]), "run_cli() got multiple values for argument 'args'"),
    (lambda: run_cli(argv=[]), "run_cli() got an unexpected keyword argument 'argv'"),
])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("args", [[], ["ostrel"], ["ostrel", "--help"], ["ostrel", "help"]])
def test_help_is_raised_not_printed(args, capfd):
    with pytest.raises(RuntimeError) as raised:
        run_cli(args)
    text = str(raised.value)
    assert text.startswith("A triage-and-recovery toolkit for PDFs saved with incremental updates.")
    for subcommand in ("inspect", "list", "extract"):
        assert subcommand in text
    assert capfd.readouterr() == ("", "")


def test_a_tuple_works_and_reports_go_to_file_descriptor_1(annotated_pdf, capfd, monkeypatch):
    python_stdout = io.StringIO()
    monkeypatch.setattr(sys, "stdout", python_stdout)
    assert run_cli(("ostrel", "list", "--summary-only", os.fspath(annotated_pdf))) is None
    assert python_stdout.getvalue() == ""
    out = capfd.readouterr().out
    assert out.startswith("Revisions found: 3\n\nRevision 1\n")
    assert "(Object list available" not in out


def test_command_failure_is_the_outermost_message(tmp_path):
    empty = tmp_path / "empty.pdf"
    empty.write_bytes(b"")
    with pytest.raises(RuntimeError) as raised:
        run_cli(["ostrel", "list", os.fspath(empty)])
    assert raised.value.args == ("No %%EOF markers found. Not a valid PDF.",)


def test_module_surface():
    assert ostrel_core.__all__[0] == "run_cli"
    assert ostrel_core.__doc__ == ""


def shell(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "ostrel", *args], capture_output=True, text=True, cwd=cwd)


def test_shell_command_conventions(annotated_pdf, tmp_path):
    ok = shell("inspect", os.fspath(annotated_pdf))
    assert (ok.returncode, ok.stderr) == (0, "")
    assert ok.stdout.startswith("Revisions found: 3\n")

    helped = shell("list", "--help")
    assert helped.returncode == 0 and helped.stdout.startswith("List object-level changes per PDF revision")

    usage = shell("list", "x.pdf", "--bogus")
    assert usage.returncode == 2 and usage.stdout == "" and "--bogus" in usage.stderr

    failed = shell("list", os.fspath(tmp_path / "missing.pdf"))
    assert failed.returncode == 1 and failed.stdout == ""
    assert failed.stderr == f"ostrel: cannot open '{tmp_path / 'missing.pdf'}': No such file or directory\n"


def test_installed_console_command(annotated_pdf):
    command = os.path.join(os.path.dirname(sys.executable), "ostrel")
    result = subprocess.run([command, "list", "--json", os.fspath(annotated_pdf)], capture_output=True, text=True)
    assert result.returncode == 0
    assert result.stdout.startswith("[\n  {\n    \"index\": 1,")
    assert result.stdout.endswith("]\n")


@pytest.mark.parametrize("args, message, kind, filename, shell_message", [
    (["list", "missing.pdf"], "Failed to open missing.pdf", FileNotFoundError, "missing.pdf",
     "cannot open 'missing.pdf': No such file or directory"),
    (["inspect", "adir"], "Failed to read adir", IsADirectoryError, "adir", "cannot read 'adir': Is a directory"),
    (["list", "adir"], "Is a directory", IsADirectoryError, "adir", "cannot read 'adir': Is a directory"),
    (["extract", "{pdf}", "-r", "1", "-o", "nodir/out.pdf"], "No such file or directory", FileNotFoundError,
     "nodir/out.pdf", "cannot create 'nodir/out.pdf': No such file or directory"),
])
def test_system_errors_name_the_file(annotated_pdf, tmp_path, monkeypatch, args, message, kind, filename,
                                     shell_message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "adir").mkdir()
    args = [arg.format(pdf=annotated_pdf) for arg in args]

    # run_cli keeps its message; the system's error is its cause.
    with pytest.raises(RuntimeError) as raised:
        run_cli(["ostrel", *args])
    assert raised.value.args == (message,)
    cause = raised.value.__cause__
    assert type(cause) is kind
    assert cause.filename == filename
    assert cause.strerror == os.strerror(cause.errno)

    # The shell command says which file and what went wrong with it.
    failed = shell(*args, cwd=tmp_path)
    assert (failed.returncode, failed.stdout) == (1, "")
    assert failed.stderr == f"ostrel: {shell_message}\n"


def eofs_file(tmp_path, megabytes=8):
    """Nothing but %%EOF lines: a report of over a million revisions."""
    path = tmp_path / "eofs.pdf"
    path.write_bytes(b"%%EOF\n" * (megabytes * 1024 * 1024 // 6))
    return path


@pytest.mark.parametrize("output", ["file", "unread pipe"])
def test_ctrl_c_stops_a_command_at_once(tmp_path, output, ctrl_c_reaches_children):
    big = eofs_file(tmp_path, megabytes=4)
    report = tmp_path / "report.json"
    with open(report, "wb") as sink:
        command = subprocess.Popen(
            [sys.executable, "-m", "ostrel", "list", "--json", os.fspath(big)],
            stdout=sink if output == "file" else subprocess.PIPE, stderr=subprocess.PIPE)
        # Interrupted while it writes its report (or waits to write it).
        deadline = time.monotonic() + 60
        while report.stat().st_size == 0 and output == "file" and time.monotonic() < deadline:
            time.sleep(0.01)
        if output != "file":
            time.sleep(3)
        assert command.poll() is None, "the command ended before it could be interrupted"
        command.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        command.wait(timeout=30)
        stopped_after = time.monotonic() - interrupted
        stderr = command.stderr.read()
        if command.stdout:
            command.stdout.close()
        command.stderr.close()
    assert command.returncode == 130
    assert stderr == b""
    # 100 ms in practice; a loaded test machine gets some slack.
    assert stopped_after < 1.0


def test_a_reader_that_goes_away_ends_the_command_quietly(tmp_path):
    big = eofs_file(tmp_path, megabytes=1)
    command = subprocess.Popen([sys.executable, "-m", "ostrel", "inspect", os.fspath(big)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert command.stdout.readline() == b"Revisions found: 174762\n"
    command.stdout.close()  # as `| head -1` does
    command.wait(timeout=60)
    stderr = command.stderr.read()
    command.stderr.close()
    assert (command.returncode, stderr) == (141, b"")


def test_closed_standard_output_is_a_one_line_error(annotated_pdf):
    for args in (["list", os.fspath(annotated_pdf)], ["--version"]):
        closed = subprocess.run(["sh", "-c", 'exec "$0" "$@" >&-', sys.executable, "-m", "ostrel", *args],
                                capture_output=True, text=True)
        assert closed.returncode == 1
        assert closed.stderr == "ostrel: cannot write to standard output: Bad file descriptor\n"


def test_shell_reports_stream_and_inspect_has_json(tmp_path):
    big = eofs_file(tmp_path, megabytes=1)
    listed = shell("list", "--json", os.fspath(big))
    assert listed.returncode == 0
    revisions = json.loads(listed.stdout)
    assert len(revisions) == 174762
    assert json.dumps(revisions, indent=2) + "\n" == listed.stdout

    inspected = shell("inspect", "--json", os.fspath(big))
    assert inspected.returncode == 0
    figures = json.loads(inspected.stdout)
    assert len(figures) == 174762
    assert figures[1] == {
        "index": 2, "start_offset": 6, "end_offset": 12, "length": 6,
        "trailer_prev": None, "trailer_size": None, "suspicious_marker_total": 0,
        "markers": dict.fromkeys(["type_annot", "subtype_stamp", "subtype_ink", "ink_list", "apple_draw",
                                  "apple_extras", "apple_v2", "mobile_user"], 0)}
