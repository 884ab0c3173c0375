"""The read-only records of a scanned document: revisions, definitions, saves."""

from __future__ import annotations

import gc
from collections.abc import Generator, Iterator, Mapping
from contextlib import contextmanager
from operator import itemgetter
from dataclasses import dataclass
from types import MappingProxyType
from typing import TYPE_CHECKING, Literal, NamedTuple, cast

from ._ids import ObjectId

if TYPE_CHECKING:  # names of the type stubs only
    from ._ext import RevisionTuple
    from .ostrel_core import PyIntegrityManifest

Action = Literal["added", "redefined", "repeated"]
"""What a definition did: the object's first definition, a changed one, or an unchanged one."""

Label = Literal[
    "likely_annotation_only",
    "content_affecting_or_mixed",
    "structural_or_metadata_only",
    "generic",
]
"""The assessment of a revision."""

TRUNCATION_SIGNATURE = "truncation-only-no-audit"


class ObjectRecord(NamedTuple):
    """One object definition (a header ``N G obj``) found in a revision.

    A read-only record (a named tuple, cheap to make by the hundred thousand):
    the object's number and generation (also as :attr:`id`), the revision
    that holds it, what it did (``action``: "added", "redefined" or
    "repeated" relative to the object's earlier definitions), what it is
    (``kind``: "catalog", "page", "annot", "stream_object", ...), the evidence
    found in its body (``tags``: "ink_list", "subtype=Ink", "stream", ...),
    where it lies (``offset`` of the header's first digit, ``body_offset``
    just after the keyword ``obj``, ``body_size`` up to its ``endobj``), and
    its /Type and /Subtype names as written, without the slash, or None.
    """

    num: int
    gen: int
    revision: int
    action: Action
    kind: str
    tags: tuple[str, ...]
    offset: int
    body_offset: int
    body_size: int
    type_name: str | None
    subtype_name: str | None

    @property
    def id(self) -> ObjectId:
        """The object's identity."""
        return ObjectId(self.num, self.gen)


@dataclass(frozen=True, slots=True)
class Trailer:
    """The trailer facts found near a revision's ``%%EOF``."""

    root: ObjectId | None
    """The /Root reference, or None."""
    size: int | None
    """The /Size value, or None."""
    prev: int | None
    """The /Prev offset, or None."""
    encrypted: bool
    """Whether an /Encrypt entry is present."""


@dataclass(frozen=True, slots=True)
class Revision:
    """One update section of the file, ending just after its ``%%EOF`` line."""

    index: int
    """The position of the revision in the file, from 1."""
    start_offset: int
    """Offset of its first byte."""
    end_offset: int
    """Offset just past its last byte."""
    label: Label
    """What the revision changed, as judged from its definitions."""
    annotation_objects: int
    """How many definitions count as annotation evidence."""
    content_objects: int
    """How many definitions count as content evidence."""
    structural_objects: int
    """How many definitions count as structural evidence."""
    action_counts: Mapping[str, int]
    """Definitions per action ("added", "redefined", "repeated"); read-only."""
    kind_counts: Mapping[str, int]
    """Definitions per kind, in the order the kinds first appear; read-only."""
    trailer: Trailer
    """The trailer facts found near its ``%%EOF``."""
    objects: tuple[ObjectRecord, ...]
    """Its object definitions, in file order."""

    @property
    def length(self) -> int:
        """Its size in bytes."""
        return self.end_offset - self.start_offset

    @property
    def byte_range(self) -> range:
        """The offsets of its bytes."""
        return range(self.start_offset, self.end_offset)


@dataclass(frozen=True, slots=True)
class Manifest:
    """What a save wrote."""

    global_signature: str
    """SHA-256 over the written objects' digests, or "truncation-only-no-audit"."""
    object_hashes: Mapping[int, str]
    """Object number to the SHA-256 of its written definition, or "skipped"; read-only."""

    @property
    def truncated(self) -> bool:
        """Whether the save cut the file back instead of rewriting it."""
        return self.global_signature == TRUNCATION_SIGNATURE

    @classmethod
    def from_core(cls, manifest: PyIntegrityManifest) -> Manifest:
        """The record of a native ``PyIntegrityManifest``."""
        return cls(manifest.global_signature, MappingProxyType(manifest.object_hashes))


def _trailer(facts: Mapping[str, bool | int | tuple[int, int]]) -> Trailer:
    root = facts.get("Root")
    size = facts.get("Size")
    prev = facts.get("Prev")
    return Trailer(
        root=ObjectId(*root) if isinstance(root, tuple) else None,
        size=size if isinstance(size, int) else None,
        prev=prev if isinstance(prev, int) else None,
        encrypted=facts.get("Encrypt") is True,
    )


@contextmanager
def _no_collection() -> Generator[None]:
    """Holds off garbage collection while making many tuples that form no cycle.

    Collections started by their allocation would only slow the making.
    """
    collecting = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if collecting:
            gc.enable()


class LatestDefinitions(Mapping[ObjectId, ObjectRecord]):
    """Each object's last definition in the file, by identity; read-only.

    Iterates in order of number, then generation. Identities are made as they
    are asked for, so that a large file's mapping is cheap to build.
    """

    __slots__ = ("_by_pair", "_pairs")

    def __init__(self, revisions: tuple[Revision, ...]) -> None:
        by_pair: dict[tuple[int, int], ObjectRecord] = {}
        pair = itemgetter(0, 1)
        with _no_collection():
            for revision in revisions:  # later definitions replace earlier ones
                by_pair.update(zip(map(pair, revision.objects), revision.objects))
            self._pairs = sorted(by_pair)
        self._by_pair = by_pair

    def __getitem__(self, key: ObjectId) -> ObjectRecord:
        if not isinstance(key, ObjectId):  # pyright: ignore[reportUnnecessaryIsInstance] - any key may come
            raise KeyError(key)
        return self._by_pair[key.num, key.gen]

    def __contains__(self, key: object) -> bool:
        return isinstance(key, ObjectId) and (key.num, key.gen) in self._by_pair

    def __iter__(self) -> Iterator[ObjectId]:
        return (ObjectId(num, gen) for num, gen in self._pairs)

    def __len__(self) -> int:
        return len(self._pairs)

    def __repr__(self) -> str:
        return f"<ostrel.LatestDefinitions of {len(self)} objects>"


def revisions_of(raw: tuple[RevisionTuple, ...]) -> tuple[Revision, ...]:
    """Records from the native module's tuples (see ``records_function.cpp``)."""
    with _no_collection():
        return tuple(
            Revision(index, start, end, cast(Label, label), annotation, content, structural,
                     MappingProxyType(actions), MappingProxyType(kinds), _trailer(trailer),
                     tuple(map(ObjectRecord._make, definitions)))
            for (index, start, end, label, annotation, content, structural, actions, kinds,
                 trailer, definitions) in raw
        )
