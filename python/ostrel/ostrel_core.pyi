"""Triage and recovery of PDF files saved with incremental updates (native core)."""

from asyncio import Future
from collections.abc import Sequence
from typing import final

__all__ = ["run_cli", "PdfDocument", "PyObjectRef"]

def run_cli(args: Sequence[str]) -> None:
    """Runs the ostrel command line in this process; args[0] is the program name.

    Reports go straight to file descriptor 1. Help, usage errors and failed
    commands raise RuntimeError with their text.
    """

@final
class PyObjectRef:
    """An object's identity: its number and generation (shown only in its text form)."""

    def __new__(cls, obj_num: int, gen_num: int) -> PyObjectRef: ...

@final
class PyIntegrityManifest:
    """What a save wrote. Not constructible; returned by PdfDocument.save."""

    @property
    def global_signature(self) -> str:
        """SHA-256 over the written objects' digests, or "truncation-only-no-audit"."""
    @property
    def object_hashes(self) -> dict[int, str]:
        """Object number to SHA-256 of its definition, or "skipped" (a new dict each read)."""

@final
class PdfDocument:
    """One scanned PDF file. Get one by awaiting PdfDocument.open(path).

    open, save and apply_strategy return a future of the running event loop at
    once; the work runs on worker threads. Cancelling the future stops it.
    """

    @staticmethod
    def open(path: str) -> Future[PdfDocument]:
        """Scans the file at `path` into its revisions and objects."""
    def save(self, path: str, surgical: bool) -> Future[PyIntegrityManifest]:
        """Writes the document without its removed objects (surgical), or cut back to its last revision."""
    def apply_strategy(self, strategies: Sequence[str]) -> Future[list[PyObjectRef]]:
        """References selected by the named strategies ("acrobat", "samsung"); changes nothing."""
    def set_removed_objects(self, ids: Sequence[PyObjectRef]) -> None:
        """Replaces the list of objects a surgical save leaves out."""
    def get_summary(self) -> str:
        """Path, revisions with their byte ranges, object count and one sample object."""
