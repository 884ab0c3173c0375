"""Writes the seed inputs of the fuzz targets from the test fixtures.

    python fuzz/make_seeds.py    # writes fuzz/corpus/<target>/seed-*.pdf

Inputs that once made a target fail are kept beside the seeds, named after
what they found, and run by the test suite on every build.
"""

import pathlib
import sys
import zlib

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


def object_stream_file(compress: bool) -> bytes:
    """Objects 2 and 3 packed in stream 5, one of them redefined loose after it; a
    stream whose /Length misses its data; a header after a lone CR; a trailer
    inside a definition without endobj."""
    packed = b"2 0 3 42 << /Type /Pages /Kids [3 0 R] /Count 1 >> << /Type /Page /Parent 2 0 R >>"
    data = zlib.compress(packed) if compress else packed
    flate = b" /Filter /FlateDecode" if compress else b""
    return (b"%PDF-1.7\n%\xe2\xe3\xcf\xd3 9 0 obj\n(on the comment line)\nendobj\n"
            b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            b"5 0 obj\n<< /Type /ObjStm /N 2 /First 9" + flate +
            b" /Length " + str(len(data)).encode() + b" >>\nstream\n" + data +
            b"\nendstream\nendobj\n"
            b"6 0 obj\n<< /Length 3 >>\nstream\n7 0 obj\nendstream\nendobj\r"
            b"3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 90 >>\nendobj\n"
            b"8 0 obj\n<< /Kind /Unfinished >>\n"
            b"trailer\n<< /Size 10 /Root 1 0 R /ID [<ab> <cd>] >>\nstartxref\n0\n%%EOF\n")


def main() -> None:
    for target in ("scan", "command_line", "rewrite", "structure"):
        corpus = ROOT / "fuzz" / "corpus" / target
        corpus.mkdir(parents=True, exist_ok=True)
        for name, data in seeds().items():
            (corpus / name).write_bytes(data)
    structure = ROOT / "fuzz" / "corpus" / "structure"
    (structure / "seed-object-stream.pdf").write_bytes(object_stream_file(compress=True))
    (structure / "seed-object-stream-plain.pdf").write_bytes(object_stream_file(compress=False))


if __name__ == "__main__":
    main()
