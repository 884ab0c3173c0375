"""Triage and recovery of PDF files saved with incremental updates."""

from .history import history
from .ostrel_core import PdfDocument, PyObjectRef, run_cli
from .triage import triage

__all__ = ["run_cli", "PdfDocument", "PyObjectRef"]
