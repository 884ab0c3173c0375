"""Triage of whole collections: every PDF under some files and folders.

    async for record in ostrel.triage(["mail-export/", "scan.pdf"]):
        print(record["path"], len(record["revisions"] or []), record["error"])

Each record is the dict of one line of ``ostrel triage``: ``path``, ``size``,
``sha256``, ``revisions`` (as ``ostrel list --json`` prints them), ``history``
(the document of ``ostrel history --json``), ``error`` (None, or why the file
could not be read or scanned) and ``history_error`` (None, or why only the
history could not be told). Records come as files finish, on ``jobs`` native
workers (default: one per core) that run without the interpreter lock.
``history=False`` leaves the history out (None): on small files the triage is
then several times faster.
"""

from __future__ import annotations

import json
import os
from collections.abc import AsyncIterator, Iterable, Iterator
from typing import Any

from ._native import ext

__all__ = ["triage"]

PathLike = str | os.PathLike[str]


def _start(paths: Iterable[PathLike], jobs: int | None, history: bool) -> Any:
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not a single path")
    if jobs is not None and jobs < 1:
        raise ValueError("jobs must be at least 1")
    return ext.triage_start([os.fspath(path) for path in paths], jobs or 0, history)


async def triage(
    paths: Iterable[PathLike], jobs: int | None = None, history: bool = True
) -> AsyncIterator[dict[str, Any]]:
    """Yields one record per PDF found under ``paths`` (order not kept).

    Closing the iterator early, or cancelling the task that iterates, stops
    the workers.
    """
    run = _start(paths, jobs, history)
    try:
        import asyncio  # loaded already under a running loop; not at package import

        while (lines := await asyncio.to_thread(ext.triage_take, run)) is not None:
            for line in lines:
                yield json.loads(line)
    finally:
        ext.triage_stop(run)


def triage_records(
    paths: Iterable[PathLike], jobs: int | None = None, history: bool = True
) -> Iterator[dict[str, Any]]:
    """The same records, for code that is not asynchronous (a Dask worker)."""
    run = _start(paths, jobs, history)
    try:
        while (lines := ext.triage_take(run)) is not None:
            yield from map(json.loads, lines)
    finally:
        ext.triage_stop(run)
