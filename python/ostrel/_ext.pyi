"""Native entry points of the ostrel package (not a public interface)."""

from asyncio import Future
from collections.abc import Sequence
from os import PathLike

from .ostrel_core import PdfDocument, PyIntegrityManifest

_Path = str | bytes | PathLike[str] | PathLike[bytes]
_Pair = tuple[int, int]
_Definition = tuple[
    int, int, int, str, str, tuple[str, ...], int, int, int, str | None, str | None
]
# What records() gives per revision. A name of the stub only, public so that the
# package's modules may name it.
RevisionTuple = tuple[
    int,
    int,
    int,
    str,
    int,
    int,
    int,
    dict[str, int],
    dict[str, int],
    dict[str, bool | int | _Pair],
    tuple[_Definition, ...],
]

class Error(Exception): ...
class NotAPdfError(Error): ...
class SourceChangedError(Error): ...
class UnknownStrategyError(Error, ValueError): ...

def run_shell(args: Sequence[str], capture: bool) -> tuple[int, str | None, str | None]: ...
def open(path: _Path, prepare_save: bool) -> Future[PdfDocument]: ...
def save(document: PdfDocument, path: _Path, surgical: bool) -> Future[PyIntegrityManifest]: ...
def select(document: PdfDocument, strategies: Sequence[str]) -> Future[list[_Pair]]: ...
def records(document: PdfDocument) -> tuple[RevisionTuple, ...]: ...
