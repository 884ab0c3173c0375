"""Triage and recovery of PDF files saved with incremental updates."""

from .history import history
from .ostrel_core import PdfDocument, PyObjectRef, run_cli

__all__ = ["run_cli", "PdfDocument", "PyObjectRef"]
