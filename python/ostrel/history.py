"""The structural history of a PDF: ``await ostrel.history(path)``."""

import json
import os
from typing import Any

from ._native import ext


async def history(path: str | os.PathLike[str]) -> dict[str, Any]:
    """The file's genuine versions, what each changed, its false boundaries
    and what each signature covers: the document ``ostrel history --json``
    prints (schema ``ostrel-history/1``, laid out in the README), as plain
    dicts and lists."""
    document: dict[str, Any] = json.loads(await ext.history_json(os.fspath(path)))
    return document
