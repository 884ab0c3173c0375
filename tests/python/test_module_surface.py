"""What Python code sees of ostrel_core: module, classes, signatures, conversions."""

import importlib
import inspect
import subprocess
import sys
import textwrap
import weakref

import pytest

from ostrel import ostrel_core
from ostrel.ostrel_core import PdfDocument, PyObjectRef


def test_module_contents_and_reimport():
    assert ostrel_core.__all__ == ["run_cli", "PdfDocument", "PyObjectRef"]
    assert not hasattr(ostrel_core, "PyIntegrityManifest")
    del sys.modules["ostrel.ostrel_core"]
    try:
        assert importlib.import_module("ostrel.ostrel_core") is ostrel_core
    finally:
        sys.modules["ostrel.ostrel_core"] = ostrel_core


@pytest.mark.parametrize("cls", [PdfDocument, PyObjectRef])
def test_classes_are_sealed_builtins(cls):
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (cls,), {})
    assert not hasattr(PyObjectRef(1, 0), "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(PyObjectRef(1, 0))


def test_signatures():
    assert str(inspect.signature(ostrel_core.run_cli)) == "(args)"
    assert str(inspect.signature(PyObjectRef)) == "(obj_num, gen_num)"
    assert str(inspect.signature(PdfDocument.open)) == "(path)"
    assert str(inspect.signature(PdfDocument.save)) == "(self, /, path, surgical)"
    assert str(inspect.signature(PdfDocument.apply_strategy)) == "(self, /, strategies)"
    assert str(inspect.signature(PdfDocument.set_removed_objects)) == "(self, /, ids)"
    assert str(inspect.signature(PdfDocument.get_summary)) == "(self, /)"


def test_no_constructor():
    with pytest.raises(TypeError, match="^No constructor defined for PdfDocument$"):
        PdfDocument()


def test_object_ref_text_and_identity():
    ref = PyObjectRef(12, 0)
    assert repr(ref) == str(ref) == "ObjectRef(obj_num=12, gen_num=0)"
    assert repr(PyObjectRef(gen_num=7, obj_num=3)) == "ObjectRef(obj_num=3, gen_num=7)"
    assert PyObjectRef(1, 0) != PyObjectRef(1, 0)
    assert len({PyObjectRef(1, 0), PyObjectRef(1, 0)}) == 2
    assert not hasattr(ref, "obj_num")
    assert repr(PyObjectRef(2**64 - 1, True)) == f"ObjectRef(obj_num={2**64 - 1}, gen_num=1)"


class Index:
    def __index__(self):
        return 5


@pytest.mark.parametrize("args, error, message", [
    ((-1, 0), OverflowError, "can't convert negative int to unsigned"),
    ((2**64, 0), OverflowError, "int too big to convert"),
    (("1", 0), TypeError, "argument 'obj_num': 'str' object cannot be interpreted as an integer"),
    ((1, 2.5), TypeError, "argument 'gen_num': 'float' object cannot be interpreted as an integer"),
    ((1,), TypeError, "PyObjectRef.__new__() missing 1 required positional argument: 'gen_num'"),
    ((), TypeError, "PyObjectRef.__new__() missing 2 required positional arguments: 'obj_num' and 'gen_num'"),
    ((1, 2, 3), TypeError, "PyObjectRef.__new__() takes 2 positional arguments but 3 were given"),
])
def test_object_ref_conversions(args, error, message):
    with pytest.raises(error) as raised:
        PyObjectRef(*args)
    assert str(raised.value) == message
    assert repr(PyObjectRef(Index(), 0)) == "ObjectRef(obj_num=5, gen_num=0)"


def test_argument_errors_happen_at_call_time():
    with pytest.raises(TypeError) as raised:
        PdfDocument.open(path=1)
    assert str(raised.value) == "argument 'path': 'int' object cannot be converted to 'str'"
    with pytest.raises(RuntimeError, match="no running event loop"):
        PdfDocument.open("nothing-is-opened.pdf")


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_sub_interpreters_are_refused():
    result = run_python("""
        import _testcapi, ostrel.ostrel_core
        print(_testcapi.run_in_subinterp("import ostrel.ostrel_core"))
    """)
    assert result.stdout == "-1\n"
    assert "ImportError: ostrel_core does not support sub-interpreters" in result.stderr


def test_a_failing_standard_output_is_an_internal_failure_not_an_exception():
    result = run_python("""
        import os, sys
        from ostrel.ostrel_core import run_cli
        os.close(1)
        try:
            run_cli(["ostrel", "inspect", "samples/incremental.pdf"])
        except Exception:
            print("caught as Exception", file=sys.stderr)
        except BaseException as fault:
            print(type(fault).__bases__, fault, file=sys.stderr)
    """)
    assert result.stderr == ("(<class 'BaseException'>,) Failed to write to standard output: "
                             "Bad file descriptor\n")
