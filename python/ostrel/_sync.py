"""Running the package's coroutines to completion from synchronous code."""

import asyncio
from collections.abc import Coroutine
from concurrent.futures import ThreadPoolExecutor
from typing import Any, TypeVar

T = TypeVar("T")


def run_sync(coroutine: Coroutine[Any, Any, T]) -> T:
    """Runs `coroutine` on an event loop of its own and returns its result.

    Where this thread already runs a loop (a notebook, say), the coroutine
    runs on a loop in a helper thread while this one waits.
    """
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return asyncio.run(coroutine)
    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="ostrel-sync") as helper:
        return helper.submit(asyncio.run, coroutine).result()
