"""run_cli and the ostrel shell command."""

import io
import os
import subprocess
import sys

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
    assert failed.stderr == f"ostrel: Failed to open {tmp_path / 'missing.pdf'}\n"


def test_installed_console_command(annotated_pdf):
    command = os.path.join(os.path.dirname(sys.executable), "ostrel")
    result = subprocess.run([command, "list", "--json", os.fspath(annotated_pdf)], capture_output=True, text=True)
    assert result.returncode == 0
    assert result.stdout.startswith("[\n  {\n    \"index\": 1,")
    assert result.stdout.endswith("]\n")
