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
    STREAM, PdfBuilder, base_document, catalog, ink_annotation, page, stamp_annotation,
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


def xref_stream_update(base: bytes, prev: int, loose: dict[int, bytes],
                       packed: dict[int, bytes], root: int = 1) -> bytes:
    """`base` with an update whose cross-reference stream lists the `loose` objects
    and the `packed` ones in an object stream of its own."""
    out = bytearray(base)
    numbers = list(packed) + list(loose)
    stream_num = max(numbers + [5]) + 1
    xref_num = stream_num + 1
    rows = {}
    for num, body in loose.items():
        rows[num] = (1, len(out), 0)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, body)
    header, data = b"", b""
    for index, (num, body) in enumerate(packed.items()):
        header += b"%d %d " % (num, len(data))
        data += body + b" "
        rows[num] = (2, stream_num, index)
    rows[stream_num] = (1, len(out), 0)
    content = zlib.compress(header + data)
    out += (b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % (stream_num, len(packed), len(header), len(content)) + content +
            b"\nendstream\nendobj\n")
    rows[xref_num] = (1, len(out), 0)
    table = b"".join(kind.to_bytes(1, "big") + field.to_bytes(4, "big") + extra.to_bytes(2, "big")
                     for _, (kind, field, extra) in sorted(rows.items()))
    index = b" ".join(b"%d 1" % num for num in sorted(rows))
    offset = rows[xref_num][1]
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Root %d 0 R /Prev %d "
            b"/Length %d >>\nstream\n" % (xref_num, xref_num + 1, index, root, prev, len(table)) +
            table + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offset)
    return bytes(out)


def signed_update() -> bytes:
    """A base, then a signature field whose value covers the file but its /Contents."""
    builder = base_document()
    contents = b"<" + b"0" * 64 + b">"
    placeholder = b"[0 0000000000 0000000000 0000000000]"
    sig = (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
           b"/ByteRange " + placeholder + b" /Contents " + contents + b" >>")
    builder.object(1, 0, catalog(2)[:-2] + "/AcroForm << /Fields [6 0 R] /SigFlags 3 >> >>")
    builder.object(6, 0, "<< /FT /Sig /T (Signature1) /V 7 0 R /Type /Annot /Subtype /Widget "
                         "/Rect [0 0 0 0] /P 3 0 R >>")
    builder.object(7, 0, sig)
    data = builder.end_section().data()
    start = data.index(contents)
    end = start + len(contents)
    ranges = b"[0 %010d %010d %010d]" % (start, end, len(data) - end)
    return data.replace(placeholder, ranges)


def history_seeds() -> dict[str, bytes]:
    """Files of the shapes the history reads: sections of each kind, packed
    objects, a signature, and chains that cannot be followed."""
    table = base_document().data()
    prev = int(table.rsplit(b"startxref", 1)[1].split()[0])
    packed = xref_stream_update(
        table, prev, loose={5: ink_annotation(3).encode()},
        packed={3: page(2, "/Annots [5 0 R] /Contents 4 0 R").encode(),
                6: b"<< /Producer (packed) /ModDate (D:20240101) >>"})
    streams = (base_document(style=STREAM).object(5, 0, stamp_annotation(3))
               .object(3, 0, page(2, "/Annots [5 0 R]")).end_section(STREAM))
    updated = (base_document().object(5, 0, ink_annotation(3))
               .object(3, 0, page(2, "/Annots [5 0 R] /Contents 4 0 R")).end_section())
    tail = updated.data()
    last_xref = tail.rsplit(b"startxref", 1)[1].split()[0]
    return {
        "seed-table-update.pdf": updated.data(),
        "seed-xref-stream-update.pdf": streams.data(),
        "seed-object-stream-update.pdf": packed,
        "seed-signed.pdf": signed_update(),
        "seed-prev-loop.pdf": tail.replace(b"/Prev %d" % prev, b"/Prev " + last_xref),
        "seed-prev-outside.pdf": tail.replace(b"/Prev %d" % prev, b"/Prev 99999999"),
        "seed-startxref-astray.pdf": tail[:-20] + b"startxref\n7\n%%EOF\n",
        "seed-markers.pdf": b"%%EOF\r\n\r\n%%EOF%%EOF \n",
    }


def main() -> None:
    for target in ("scan", "command_line", "rewrite", "structure"):
        corpus = ROOT / "fuzz" / "corpus" / target
        corpus.mkdir(parents=True, exist_ok=True)
        for name, data in seeds().items():
            (corpus / name).write_bytes(data)
    history = ROOT / "fuzz" / "corpus" / "history"
    history.mkdir(parents=True, exist_ok=True)
    for name, data in history_seeds().items():
        (history / name).write_bytes(data)
    structure = ROOT / "fuzz" / "corpus" / "structure"
    (structure / "seed-object-stream.pdf").write_bytes(object_stream_file(compress=True))
    (structure / "seed-object-stream-plain.pdf").write_bytes(object_stream_file(compress=False))


if __name__ == "__main__":
    main()
