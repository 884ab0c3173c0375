"""Writes the seed inputs of the fuzz targets from the test fixtures.

    python fuzz/make_seeds.py    # writes fuzz/corpus/<target>/seed-*.pdf

Inputs that once made a target fail are kept beside the seeds, named after
what they found, and run by the test suite on every build.
"""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))

from pdf_fixtures import (  # noqa: E402
    STREAM, PdfBuilder, base_document, ink_annotation, page, stamp_annotation,
)


def seeds() -> dict[str, bytes]:
    update = (base_document().object(5, 0, ink_annotation(3))
              .object(3, 0, page(2, "/Annots [5 0 R] /Contents 4 0 R")).end_section())
    crlf_stream = (base_document(crlf=True, style=STREAM).object(9, 0, stamp_annotation(3))
                   .end_section(STREAM))
    no_endobj = PdfBuilder().object_without_endobj(1, 0, "<< /Type /Page >>\nstream\nx")
    return {
        "seed-base.pdf": base_document().data(),
        "seed-ink-update.pdf": update.data(),
        "seed-crlf-xref-stream.pdf": crlf_stream.data(),
        "seed-no-endobj.pdf": no_endobj.end_section().data() + b"trailing bytes",
        "seed-sample.pdf": (ROOT / "samples" / "incremental.pdf").read_bytes(),
        "seed-markers.pdf": b"%%EOF\r\n\r\n%%EOF%%EOF \n",
    }


def main() -> None:
    for target in ("scan", "command_line", "rewrite"):
        corpus = ROOT / "fuzz" / "corpus" / target
        corpus.mkdir(parents=True, exist_ok=True)
        for name, data in seeds().items():
            (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
