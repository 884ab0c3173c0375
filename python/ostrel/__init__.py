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

from importlib import metadata as _metadata

from . import _native  # noqa: F401  # pyright: ignore[reportUnusedImport] - loads ostrel._ext first
from ._ext import Error, NotAPdfError, SourceChangedError, UnknownStrategyError
from ._ids import ObjectId, ObjectIdLike
from ._records import Action, Label, Manifest, ObjectRecord, Revision, Trailer
from ._document import Document, PathArg, open, open_sync
from ._cli import cli
from .history import history
from .ostrel_core import PdfDocument, PyObjectRef, run_cli
from .triage import triage

__version__: str = _metadata.version("ostrel")
"""The installed package's version (pyproject.toml holds it)."""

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
