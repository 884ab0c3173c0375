"""ObjectId: the identity of a PDF object."""

from __future__ import annotations

import operator
from dataclasses import dataclass
from typing import SupportsIndex

from .ostrel_core import PyObjectRef

_LIMIT = 1 << 64  # the core keeps both numbers as unsigned 64-bit values


@dataclass(frozen=True, order=True, slots=True)
class ObjectId:
    """The identity of a PDF object: its object number and generation.

    An immutable value: equal identities compare and hash alike, and
    identities order by number, then generation. ``str()`` gives the PDF
    reference notation (``"8 0 R"``).

    >>> ObjectId(8) < ObjectId(8, 1) < ObjectId(9)
    True
    """

    num: int
    """The object number."""
    gen: int = 0
    """The generation number."""

    def __init__(self, num: SupportsIndex, gen: SupportsIndex = 0) -> None:
        number, generation = operator.index(num), operator.index(gen)
        if not (0 <= number < _LIMIT and 0 <= generation < _LIMIT):
            raise ValueError(f"num and gen must lie in 0..2**64-1, not {number} and {generation}")
        object.__setattr__(self, "num", number)
        object.__setattr__(self, "gen", generation)

    def __str__(self) -> str:
        return f"{self.num} {self.gen} R"

    @classmethod
    def of(cls, value: ObjectIdLike) -> ObjectId:
        """The identity given as an ObjectId or a ``(num, gen)`` pair."""
        if isinstance(value, ObjectId):
            return value
        # Callers without a type checker may pass anything.
        if isinstance(value, tuple) and len(value) == 2:  # pyright: ignore[reportUnnecessaryIsInstance]
            return cls(value[0], value[1])
        raise TypeError(f"expected an ObjectId or a (num, gen) pair, not {type(value).__name__}")

    def to_core(self) -> PyObjectRef:
        """The same identity as the native module's ``PyObjectRef``."""
        return PyObjectRef(self.num, self.gen)


ObjectIdLike = ObjectId | tuple[int, int]
"""What the package accepts where it wants an object's identity."""
