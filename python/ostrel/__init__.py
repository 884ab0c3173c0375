"""Triage and recovery of PDF files saved with incremental updates.

Open a file, read what each revision changed, choose objects to leave out
and save a new file::

    import ostrel

    document = await ostrel.open("scan.pdf")        # or ostrel.open_sync(...)
    for revision in document.revisions:
        print(revision.index, revision.label, dict(revision.action_counts))
    document.remove(await document.select(subtype="/Ink"))
    manifest = await document.save("clean.pdf")

File operations are coroutines run on worker threads; each has a synchronous
twin named with ``_sync``. The native module's own API (``PdfDocument``,
``PyObjectRef``, ``run_cli``) stays available beside it.
"""

from importlib import import_module as _import_module
from typing import TYPE_CHECKING, Any

from . import _native  # noqa: F401  # pyright: ignore[reportUnusedImport] - loads ostrel._ext first
from ._ext import Error, NotAPdfError, SourceChangedError, UnknownStrategyError
from ._cli import cli
from .history import history
from .ostrel_core import PdfDocument, PyObjectRef, run_cli
from .triage import triage

if TYPE_CHECKING:
    from ._ids import ObjectId, ObjectIdLike
    from ._records import Action, Label, Manifest, ObjectRecord, Revision, Trailer
    from ._document import Document, PathArg, open, open_sync

    __version__: str
    """The installed package's version (pyproject.toml holds it)."""

# The rest is imported when first used: the shell command needs none of it,
# and asyncio, dataclasses and the package metadata would cost most of its
# start-up. (`history` and `triage` are imported above: each shares its name
# with the submodule that defines it, and must be bound before that submodule
# is imported any other way.)
_LAZY = {
    "ObjectId": "._ids",
    "ObjectIdLike": "._ids",
    "Action": "._records",
    "Label": "._records",
    "Manifest": "._records",
    "ObjectRecord": "._records",
    "Revision": "._records",
    "Trailer": "._records",
    "Document": "._document",
    "PathArg": "._document",
    "open": "._document",
    "open_sync": "._document",
}


def __getattr__(name: str) -> Any:
    if name == "__version__":
        from importlib import metadata

        value: Any = metadata.version("ostrel")
    elif name in _LAZY:
        value = getattr(_import_module(_LAZY[name], __name__), name)
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))


__all__ = [
    "__version__",
    "open",
    "open_sync",
    "Document",
    "Revision",
    "ObjectRecord",
    "Trailer",
    "Manifest",
    "ObjectId",
    "ObjectIdLike",
    "Action",
    "Label",
    "PathArg",
    "Error",
    "NotAPdfError",
    "SourceChangedError",
    "UnknownStrategyError",
    "cli",
    "run_cli",
    "PdfDocument",
    "PyObjectRef",
    "triage",
    "history",
]
