"""Triage and recovery of PDF files saved with incremental updates."""

from .ostrel_core import PdfDocument, PyObjectRef, run_cli

__all__ = ["run_cli", "PdfDocument", "PyObjectRef"]
