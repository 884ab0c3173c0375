"""Triage and recovery of PDF files saved with incremental updates."""

from .ostrel_core import PdfDocument, PyObjectRef, run_cli
from .triage import triage

__all__ = ["run_cli", "PdfDocument", "PyObjectRef"]
