"""Triage and recovery of PDF files saved with incremental updates."""

from .ostrel_core import *  # noqa: F401,F403
from .ostrel_core import __all__  # noqa: F401
