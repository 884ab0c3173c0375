"""Triage past one machine, on a Dask cluster (``pip install ostrel[dask]``).

    from dask.distributed import Client
    import ostrel.dask

    client = Client("scheduler-address:8786")
    records = ostrel.dask.triage(client, ["/archive/**/*.pdf", "/exports/"])
    records.map(json.dumps).to_textfiles("/shared/triage/*.jsonl")

The paths (files, folders or glob patterns, on a file system every worker
sees) are walked here; the files found are spread over partitions, and each
worker triages its partitions with ``ostrel.triage`` on all of its cores. The
records are those of the single-machine triage.
"""

from __future__ import annotations

import glob
import json
import os
from collections.abc import Iterable
from typing import Any

import dask.bag

# Dask has no type hints: its functions are taken as returning Any here.
_bag_module: Any = dask.bag
_from_sequence: Any = _bag_module.from_sequence
_concat: Any = _bag_module.concat

from ._native import ext
from .triage import PathLike, triage_records

__all__ = ["triage"]

# Files per partition when the caller does not say: enough to keep a worker's
# cores busy between two tasks, few enough to spread a small collection.
_FILES_PER_PARTITION = 256


def _expanded(paths: Iterable[PathLike]) -> list[str]:
    """Each glob pattern replaced by what it matches (sorted); others as given."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not a single path")
    expanded: list[str] = []
    for path in (os.fspath(path) for path in paths):
        if glob.has_magic(path):
            expanded.extend(sorted(glob.glob(path, recursive=True, include_hidden=True)))
        else:
            expanded.append(path)
    return expanded


def _triage_partition(files: list[str], history: bool) -> list[dict[str, Any]]:
    return list(triage_records(files, history=history))


def triage(
    client: Any,
    paths: Iterable[PathLike],
    files_per_partition: int = _FILES_PER_PARTITION,
    history: bool = True,
) -> dask.bag.Bag:
    """A Dask bag of the records of every PDF under ``paths``.

    ``client`` is a ``dask.distributed.Client``: the work starts on its
    cluster at once, and ``.compute()`` gives the list of records.
    ``history=False`` leaves each file's history out, as ``ostrel.triage`` does.
    """
    if files_per_partition < 1:
        raise ValueError("files_per_partition must be at least 1")
    files, problem_lines = ext.triage_walk(_expanded(paths))
    problems = [json.loads(line) for line in problem_lines]
    bags: list[dask.bag.Bag] = []
    if files:
        partitions = -(-len(files) // files_per_partition)
        bags.append(
            _from_sequence(files, npartitions=partitions).map_partitions(
                _triage_partition, history=history
            )
        )
    if problems or not bags:
        bags.append(_from_sequence(problems, npartitions=1))
    bag: dask.bag.Bag = client.persist(_concat(bags))
    return bag
