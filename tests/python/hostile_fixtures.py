"""Hostile inputs made in the test: deflate bombs that many stream headers share."""

import zlib

from pdf_fixtures import page_content_text


def deflate_bomb(decoded_mib: int) -> bytes:
    """Raw deflate blocks that decode to `decoded_mib` MiB of page content, about 1 KB per MiB.

    One MiB is compressed once, ending with a full flush, so that its blocks refer to nothing
    before them and can be repeated as they are. There is no final block: the data just ends.
    """
    unit = page_content_text().encode()
    chunk = unit * ((1 << 20) // len(unit) + 1)
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = compressor.compress(chunk[: 1 << 20]) + compressor.flush(zlib.Z_FULL_FLUSH)
    return block * decoded_mib


def _stored_block_header(length: int) -> bytes:
    """A non-final stored deflate block of `length` bytes (its content follows)."""
    return b"\x00" + length.to_bytes(2, "little") + (length ^ 0xFFFF).to_bytes(2, "little")


def shared_bomb_pdf(headers: int, decoded_mib: int, padding: int = 0) -> bytes:
    """`headers` stream objects whose data all runs into one deflate bomb.

    Each object's data is a zlib header and a stored block holding the objects after it, so
    every stream start decodes, through the later headers, into the same bomb: a scan sees
    `headers` distinct streams whose first bytes look like page content. `padding` bytes after
    the last marker make the file (and so the scan's decoding allowance) larger.
    """
    rest = b""
    for number in range(headers + 1, 1, -1):
        rest = (f"\n{number} 0 obj\n<< /Length 0 >>\nstream\n".encode() + b"\x78\x9c"
                + _stored_block_header(len(rest)) + rest)
    body = (b"%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj" + rest + deflate_bomb(decoded_mib)
            + b"\nendstream\nendobj\ntrailer\n<< /Size 2 /Root 1 0 R >>\n%%EOF\n")
    assert body.count(b"endobj") == 2, "the bomb happens to hold the keyword"
    return body + b"\0" * padding
