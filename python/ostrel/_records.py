"""The read-only records of a scanned document: revisions, definitions, saves."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from types import MappingProxyType
from typing import TYPE_CHECKING, Literal, cast

from ._ids import ObjectId

if TYPE_CHECKING:  # names of the type stubs only
    from . import _ext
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


@dataclass(frozen=True, slots=True)
class ObjectRecord:
    """One object definition (a header ``N G obj``) found in a revision."""

    id: ObjectId
    """The object's identity."""
    revision: int
    """The index of the revision that holds the definition (1-based)."""
    action: Action
    """What this definition did relative to the object's earlier ones."""
    kind: str
    """What the object is: "catalog", "page", "annot", "stream_object", ..."""
    tags: tuple[str, ...]
    """The evidence found in its body ("ink_list", "subtype=/Ink", "stream", ...)."""
    offset: int
    """Byte offset of the header's first digit."""
    body_offset: int
    """Byte offset just after the keyword ``obj``."""
    body_size: int
    """Length in bytes of the body, up to its ``endobj``."""
    type_name: str | None
    """The /Type name as written, without its slash (``"Annot"``), or None."""
    subtype_name: str | None
    """The /Subtype name as written, without its slash (``"Ink"``), or None."""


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


def revisions_of(raw: tuple[_ext._Revision, ...]) -> tuple[Revision, ...]:
    """Records from the native module's tuples (see ``records_function.cpp``)."""
    revisions = []
    for (index, start, end, label, annotation, content, structural, actions, kinds, trailer,
         definitions) in raw:
        objects = tuple(
            ObjectRecord(ObjectId(num, gen), index, cast(Action, action), kind, tags, offset,
                         body_offset, body_size, type_name, subtype_name)
            for (num, gen, offset, body_offset, body_size, action, kind, tags, type_name,
                 subtype_name) in definitions
        )
        revisions.append(
            Revision(index, start, end, cast(Label, label), annotation, content, structural,
                     MappingProxyType(actions), MappingProxyType(kinds), _trailer(trailer),
                     objects)
        )
    return tuple(revisions)
