"""Document: a scanned PDF file, its revisions and what to save of it."""

from __future__ import annotations

import os
from collections.abc import Iterable, Mapping

from ._ext import open as native_open, records as native_records
from ._ext import save as native_save, select as native_select
from ._ids import ObjectId, ObjectIdLike
from ._records import LatestDefinitions, Manifest, ObjectRecord, Revision, revisions_of
from ._sync import run_sync
from .ostrel_core import PdfDocument

PathArg = str | bytes | os.PathLike[str] | os.PathLike[bytes]
"""A file path: str, bytes or any os.PathLike."""


async def open(  # noqa: A001 - named like the builtin, as in PyMuPDF
    path: PathArg, *, prepare_save: bool = False
) -> Document:
    """Scans the PDF file at `path` into its revisions and objects.

    The file is read once, on a worker thread; cancelling the awaiting task
    stops the scan. With `prepare_save`, the scan also keeps the layout of
    the file's definitions that a surgical save writes from: on a file of
    many objects the scan then costs up to half as much again and the
    surgical save half as much, as the save need not read that layout from
    the file itself. Raises FileNotFoundError, PermissionError,
    IsADirectoryError (or another OSError) when the file cannot be read,
    and NotAPdfError when it holds no revision.
    """
    return Document(await native_open(path, prepare_save), path)


def open_sync(path: PathArg, *, prepare_save: bool = False) -> Document:
    """The synchronous twin of :func:`open`, for scripts and notebooks."""
    return run_sync(open(path, prepare_save=prepare_save))


class Document:
    """One scanned PDF file: its revisions, its objects, and what a save leaves out.

    Get one from :func:`open` (``await ostrel.open(path)``) or :func:`open_sync`.
    Methods that read or write files are coroutines; each has a synchronous
    twin named with ``_sync``. The scan's records do not change; only the set
    of objects chosen for removal does.
    """

    __slots__ = ("_core", "_path", "_revisions", "_objects", "_removed")

    def __init__(self, core: PdfDocument, path: PathArg) -> None:
        """Wraps a scanned native document (use :func:`open` to make one)."""
        self._core = core
        self._path: str | bytes = os.fspath(path)
        self._revisions: tuple[Revision, ...] | None = None
        self._objects: Mapping[ObjectId, ObjectRecord] | None = None
        self._removed: frozenset[ObjectId] = frozenset()

    def __repr__(self) -> str:
        return f"<ostrel.Document {self._path!r}, {len(self.revisions)} revisions>"

    @property
    def path(self) -> str | bytes:
        """The path the document was opened from."""
        return self._path

    @property
    def core(self) -> PdfDocument:
        """The native ``ostrel_core.PdfDocument`` this document wraps."""
        return self._core

    @property
    def revisions(self) -> tuple[Revision, ...]:
        """Every revision, in file order, with its object definitions."""
        if self._revisions is None:
            self._revisions = revisions_of(native_records(self._core))
        return self._revisions

    @property
    def objects(self) -> Mapping[ObjectId, ObjectRecord]:
        """Each object's last definition in the file, by identity; read-only."""
        if self._objects is None:
            self._objects = LatestDefinitions(self.revisions)
        return self._objects

    @property
    def summary(self) -> str:
        """A short text: path, revisions with their byte ranges, object count."""
        return self._core.get_summary()

    @property
    def removed(self) -> frozenset[ObjectId]:
        """The objects a surgical save leaves out."""
        return self._removed

    async def select(
        self, strategy: str | Iterable[str] | None = None, *, subtype: str | None = None
    ) -> list[ObjectId]:
        """The objects picked by a strategy, or whose last definition has a /Subtype.

        Give either `strategy` (a name or several: "acrobat" selects nothing,
        "samsung" the definitions holding /InkList) or `subtype` (a name such
        as "/Ink"; the slash may be left out). Nothing is changed: pass the
        result to :meth:`remove`. An unknown strategy raises
        UnknownStrategyError (also a ValueError).
        """
        if (strategy is None) == (subtype is None):
            raise TypeError("select() takes either a strategy or a subtype")
        if subtype is not None:
            wanted = subtype.removeprefix("/")
            return [id for id, record in self.objects.items() if record.subtype_name == wanted]
        assert strategy is not None
        names = [strategy] if isinstance(strategy, str) else list(strategy)
        return [ObjectId(num, gen) for num, gen in await native_select(self._core, names)]

    def select_sync(
        self, strategy: str | Iterable[str] | None = None, *, subtype: str | None = None
    ) -> list[ObjectId]:
        """The synchronous twin of :meth:`select`."""
        return run_sync(self.select(strategy, subtype=subtype))

    def remove(self, ids: Iterable[ObjectIdLike]) -> None:
        """Adds objects (ObjectIds or ``(num, gen)`` pairs) to those a surgical save leaves out.

        Identities the document does not hold are ignored by the save.
        """
        self._set_removed(self._removed | {ObjectId.of(id) for id in ids})

    def restore(self, ids: Iterable[ObjectIdLike]) -> None:
        """Takes objects off the list of those a surgical save leaves out."""
        self._set_removed(self._removed - {ObjectId.of(id) for id in ids})

    def _set_removed(self, removed: frozenset[ObjectId]) -> None:
        self._core.set_removed_objects([id.to_core() for id in sorted(removed)])
        self._removed = removed

    async def save(self, path: PathArg, *, surgical: bool = True) -> Manifest:
        """Writes the document to `path` and returns what was written.

        Surgical (the default): a new single-section file of every object's
        latest definition less the removed ones, with a SHA-256 manifest.
        Otherwise the file cut back to the end of its last revision. The
        output is written beside `path` and moved into place only when
        complete. Raises SourceChangedError when the source file changed
        since it was opened, and an OSError when a file cannot be read or
        written.
        """
        return Manifest.from_core(await native_save(self._core, path, surgical))

    def save_sync(self, path: PathArg, *, surgical: bool = True) -> Manifest:
        """The synchronous twin of :meth:`save`."""
        return run_sync(self.save(path, surgical=surgical))
