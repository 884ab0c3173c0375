"""Large synthetic incremental PDFs for the benchmarks, written into bench/data/.

    python3.13 bench/generate.py                 # every file that is missing
    python3.13 bench/generate.py --force big     # rewrite one file
    python3.13 bench/generate.py --list          # names and descriptions

Files (all deterministic, each from its own seed):
  big            ~200 MB, 100 pages, 31 sections: per page a large image (half of them
                 zlib-compressed, half raw), a compressed content stream of a few KB and
                 shared embedded fonts; 30 updates add annotations, rewrite pages and
                 twice replace a page's content
  many           200,000 small objects in 20 sections (new, redefined and repeated ones)
  packed         about 200,000 objects packed by `qpdf --object-streams=generate` (the
                 latest definitions of a larger `many`, all made reachable): one section
  eofs-1mb/8mb   nothing but "%%EOF" lines: 100,000 markers per MB
  headers-1mb/8mb  densely packed "N 0 obj <<>> endobj" definitions, one section
  noendobj-1mb/8mb object headers and no endobj at all (12,500 per MB: 100,000 at 8 MB),
                 some with streams, so every body runs to the end of the revision

Standard library only.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import random
import re
import sys
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"
sys.path.insert(0, str(HERE.parent / "tests" / "python"))

from pdf_fixtures import (STREAM, TABLE, PdfBuilder, catalog, ink_annotation,  # noqa: E402
                          page, stamp_annotation)

MB = 1_000_000
WORDS = ("revision annotation signature contract invoice quarterly figures approved draft "
         "review page section total amount north south east west budget report the of and "
         "to in for with on by").split()


def content_text(rng: random.Random, lines: int, image: str | None = None) -> str:
    """Page content that looks like what a word processor writes."""
    out = ["q 1 0 0 1 0 0 cm", "0.2 0.2 0.2 rg"]
    if image:
        out.append(f"q 468 0 0 300 72 420 cm /{image} Do Q")
    y = 400
    for i in range(lines):
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(6, 14)))
        out.append(f"BT /F{1 + i % 3} {rng.choice((9, 10, 11))} Tf 72 {y} Td ({text}) Tj ET")
        y = 400 if y < 60 else y - 14
        if i % 9 == 8:
            out.append(f"0.5 w 72 {y + 8} m 540 {y + 8} l S")
            out.append(f"0.9 g 72 {y - 2} 468 10 re f 0 g")
    out.append("Q")
    return "\n".join(out) + "\n"


class Noise:
    """Random-ish binary data that compresses about in half: random runs and flat runs,
    cut from one seeded pool so that making 200 MB of it takes no time."""

    def __init__(self, rng: random.Random, pool_size: int = 8 << 20) -> None:
        self.rng = rng
        self.pool = rng.randbytes(pool_size)

    def make(self, size: int) -> bytes:
        rng, pool, parts, left = self.rng, self.pool, [], size
        while left > 0:
            k = min(left, rng.randrange(256, 4096))
            if rng.random() < 0.55:
                start = rng.randrange(len(pool) - k)
                parts.append(pool[start:start + k])
            else:
                parts.append(bytes((rng.randrange(256),)) * k)
            left -= k
        return b"".join(parts)


# --- big: ~200 MB, 100 pages, 30 updates ---------------------------------------------

def make_big(target: int = 190 * MB, pages: int = 100, updates: int = 30) -> bytes:
    rng = random.Random(0xB16)
    noise = Noise(rng)
    b = PdfBuilder()
    first_page = 100  # page i: page 100+3i, content 101+3i, image 102+3i
    page_nums = [first_page + 3 * i for i in range(pages)]
    b.object(1, 0, catalog(2) [:-2] + "/Metadata 4 0 R >>")
    b.object(2, 0, f"<< /Type /Pages /Kids [{' '.join(f'{n} 0 R' for n in page_nums)}] "
                   f"/Count {pages} >>")
    b.object(3, 0, "<< /Producer (ostrel bench) /CreationDate (D:20240301120000Z) >>")
    xmp = ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
           '<rdf:RDF/></x:xmpmeta><?xpacket end="w"?>') * 20
    b.stream(4, 0, "/Type /Metadata /Subtype /XML", xmp, compress=False)
    fonts = ""
    for f, name in enumerate(("Helvetica", "TimesNewRoman", "Courier"), start=1):
        font, desc, file_ = 10 + 3 * f, 11 + 3 * f, 12 + 3 * f
        b.object(font, 0, f"<< /Type /Font /Subtype /TrueType /BaseFont /{name} "
                          f"/FirstChar 32 /LastChar 126 /FontDescriptor {desc} 0 R >>")
        b.object(desc, 0, f"<< /Type /FontDescriptor /FontName /{name} /Flags 32 "
                          f"/FontBBox [-166 -225 1000 931] /ItalicAngle 0 /Ascent 718 "
                          f"/Descent -207 /CapHeight 718 /StemV 88 /FontFile2 {file_} 0 R >>")
        program = noise.make(120_000)
        b.stream(file_, 0, f"/Length1 {len(program)}", program, compress=True, level=6)
        fonts += f" /F{f} {font} 0 R"
    resources = f"/Font <<{fonts} >>"

    def page_entries(i: int, contents: int, annots: list[int]) -> str:
        entries = (f"/Contents {contents} 0 R /Resources << {resources} "
                   f"/XObject << /Im1 {page_nums[i] + 2} 0 R >> >>")
        if annots:
            entries += f" /Annots [{' '.join(f'{a} 0 R' for a in annots)}]"
        return entries

    per_page = (target - 1 * MB) // pages
    width = 800
    for i, num in enumerate(page_nums):
        b.object(num, 0, page(2, page_entries(i, num + 1, [])))
        b.stream(num + 1, 0, "", content_text(rng, rng.randrange(40, 90), "Im1"), True, 6)
        compressed = i % 2 == 0
        height = (2 * per_page if compressed else per_page) // (3 * width)
        pixels = noise.make(3 * width * height)
        b.stream(num + 2, 0, f"/Type /XObject /Subtype /Image /Width {width} /Height {height} "
                             "/ColorSpace /DeviceRGB /BitsPerComponent 8", pixels, compressed, 6)
    b.end_section(TABLE)

    annots: dict[int, list[int]] = {i: [] for i in range(pages)}
    contents = {i: page_nums[i] + 1 for i in range(pages)}
    next_num = first_page + 3 * pages
    for u in range(1, updates + 1):
        # A second tool saved the middle updates. The last section keeps a classic table:
        # pdfresurrect 0.23, a baseline, fails on files whose last section is a stream.
        style = STREAM if updates // 2 < u < updates else TABLE
        for _ in range(rng.randrange(1, 4)):
            i = rng.randrange(pages)
            pn = page_nums[i]
            what = u % 5
            if what in (0, 1):
                points = " ".join(str(rng.randrange(50, 550)) for _ in range(200))
                b.object(next_num, 0, f"<< /Type /Annot /Subtype /Ink /P {pn} 0 R /Rect [50 50 550 550] "
                                      f"/InkList [[{points}]] /C [0 0 1] /Border [0 0 2] >>")
            elif what == 2:
                ap = next_num + 1
                b.object(next_num, 0, stamp_annotation(pn)[:-2] + f"/AP << /N {ap} 0 R >> >>")
                b.stream(ap, 0, "/Type /XObject /Subtype /Form /BBox [0 0 100 50]",
                         "q 1 0 0 RG 4 w 2 2 96 46 re S BT /F1 18 Tf 10 18 Td (APPROVED) Tj ET Q\n",
                         True, 6)
            elif what == 3:
                b.object(next_num, 0, f"<< /Type /Annot /Subtype /Text /P {pn} 0 R "
                                      f"/Rect [500 700 520 720] /Contents (Please check "
                                      f"the figures on page {i + 1}) /Open false >>")
            else:
                b.object(next_num, 0, f"<< /Type /Annot /Subtype /Highlight /P {pn} 0 R "
                                      f"/Rect [72 600 300 614] /QuadPoints [72 614 300 614 "
                                      f"72 600 300 600] /C [1 1 0] >>")
            annots[i].append(next_num)
            next_num += 2
            if u in (10, 25):  # the author changed what the page says
                contents[i] = next_num
                b.stream(next_num, 0, "", content_text(rng, 70, "Im1"), True, 6)
                next_num += 1
            b.object(pn, 0, page(2, page_entries(i, contents[i], annots[i])))
        if u == 20:
            b.object(3, 0, "<< /Producer (ostrel bench) /CreationDate (D:20240301120000Z) "
                           "/ModDate (D:20240405093000Z) >>")
        b.end_section(style, extra_trailer_entries="/Info 3 0 R")
    return b.data()


# --- many: 200,000 small objects in 20 sections --------------------------------------

def make_many(objects: int = 200_000, sections: int = 20) -> bytes:
    rng = random.Random(0x3A9)
    b = PdfBuilder()
    page_nums = list(range(10, 30))
    b.object(1, 0, catalog(2))
    b.object(2, 0, f"<< /Type /Pages /Kids [{' '.join(f'{n} 0 R' for n in page_nums)}] "
                   f"/Count {len(page_nums)} >>")
    b.object(3, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for n in page_nums:
        b.object(n, 0, page(2, f"/Contents {n + 20} 0 R /Resources << /Font << /F1 3 0 R >> >>"))
        b.stream(n + 20, 0, "", content_text(rng, 20), True, 6)
    written = 3 + 2 * len(page_nums)

    def small(num: int, variant: int) -> tuple[str, str | None]:
        """A small body; a second value is stream data to compress."""
        pn = page_nums[num % len(page_nums)]
        k = num % 8
        if k == 0:
            return ink_annotation(pn)[:-2] + f"/NM (ink-{num}-{variant}) >>", None
        if k == 1:
            return stamp_annotation(pn)[:-2] + f"/NM (stamp-{num}-{variant}) >>", None
        if k == 2:
            return f"<< /Type /Annot /Subtype /Text /P {pn} 0 R /Contents (note {variant}) >>", None
        if k == 3:
            return f"[{num} {variant} {num * 7 % 1000} 0 R /Name{variant}]", None
        if k == 4:
            return "", f"BT /F1 9 Tf 72 {700 - variant % 600} Td (entry {num}) Tj ET q 1 0 0 1 0 0 cm Q\n"
        if k == 5:
            return f"<< /Length 32 >>\nstream\n{num:016d}{variant:016d}\nendstream", None
        if k == 6:
            return f"<< /Type /FontDescriptor /FontName /F{num} /Flags {variant} >>", None
        return f"<< /Kind /Bookmark /Title (item {num}) /Dest [{pn} 0 R /Fit] /V {variant} >>", None

    defined: list[int] = []
    bodies: dict[int, tuple[str, str | None]] = {}
    next_num = 100
    per_section = (objects - written) // sections
    for s in range(sections):
        count = per_section if s < sections - 1 else objects - written
        for j in range(count):
            roll = rng.random() if defined else 1.0
            if roll < 0.15:  # written again, identical
                num = rng.choice(defined)
                body, data = bodies[num]
            elif roll < 0.40:  # written again, changed
                num = rng.choice(defined)
                body, data = bodies[num] = small(num, s * 100_000 + j)
            else:
                num, next_num = next_num, next_num + 1
                body, data = bodies[num] = small(num, 0)
                defined.append(num)
            if data is None:
                b.object(num, 0, body)
            else:
                b.stream(num, 0, "", data, True, 6)
        written += count
        b.end_section(TABLE if s % 2 == 0 else STREAM)
    return b.data()


def reference_everything(pdf: bytes) -> bytes:
    """An update that makes every object reachable from the catalog (qpdf packs only what
    a reader can reach): an array of all numbers, named by a new catalog."""
    numbers = sorted({int(n) for n in re.findall(rb"\n(\d+) 0 obj", pdf)})
    prev = int(re.findall(rb"startxref\s+(\d+)", pdf)[-1])
    index = numbers[-1] + 1
    parts, offsets = [pdf], {}
    for number, body in ((index, "[" + " ".join(f"{n} 0 R" for n in numbers) + "]"),
                         (1, f"<< /Type /Catalog /Pages 2 0 R /Everything {index} 0 R >>")):
        offsets[number] = sum(map(len, parts))
        parts.append(f"{number} 0 obj\n{body}\nendobj\n".encode())
    xref = sum(map(len, parts))
    rows = "".join(f"{n} 1\n{offsets[n]:010d} 00000 n \n" for n in sorted(offsets))
    parts.append(f"xref\n{rows}trailer\n<< /Size {index + 1} /Root 1 0 R /Prev {prev} >>\n"
                 f"startxref\n{xref}\n%%EOF\n".encode())
    return b"".join(parts)


def make_packed() -> bytes:
    """qpdf keeps the latest definition of each number: a `many` of 330,000 definitions
    has about 200,000 of them."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        loose, packed = pathlib.Path(folder, "loose.pdf"), pathlib.Path(folder, "packed.pdf")
        loose.write_bytes(reference_everything(make_many(objects=330_000)))
        done = subprocess.run(["qpdf", "--object-streams=generate", loose, packed],
                              capture_output=True, text=True)
        if done.returncode not in (0, 3):
            raise RuntimeError(f"qpdf failed: {done.stderr}")
        return packed.read_bytes()


# --- hostile shapes --------------------------------------------------------------------

def make_eofs(size: int) -> bytes:
    """10-byte units, each a marker line and a comment: 100,000 markers per MB."""
    return b"%%EOF\n%%%\n" * (size // 10)


TAIL = b"trailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n"


def make_headers(size: int) -> bytes:
    """Densely packed complete definitions; every fourth repeats an earlier number."""
    rng = random.Random(0x4EAD)
    parts, total, i = [b"%PDF-1.7\n"], 9 + len(TAIL), 0
    while True:
        num = rng.randrange(1, i + 2) if i % 4 == 3 else i + 1
        body = b"<</Type/Page>>" if num % 8 == 0 else b"<<>>"
        part = b"%d 0 obj\n%s\nendobj\n" % (num, body)
        if total + len(part) > size:
            break
        parts.append(part)
        total += len(part)
        i += 1
    parts.append(b"%" * (size - total - 1) + b"\n" if size - total > 0 else b"")
    return b"".join(parts) + TAIL


def make_noendobj(size: int) -> bytes:
    """Headers with no endobj at all, 80 bytes apart on average: each body runs to the
    end of the revision, so the bodies overlap. Some hold compressed page content,
    some an unfiltered stream with no endstream, some /Type, /Annots, marker bytes."""
    rng = random.Random(0xE0B)
    count = size // 80
    parts, total = [b"%PDF-1.7\n"], 9 + len(TAIL)
    for i in range(count):
        n = i + 1
        k = i % 8
        if k == 0:
            part = b"%d 0 obj\n<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Annots [%d 0 R] >>\n" % (
                n, n + 2, n + 1)
        elif k == 1:
            part = b"%d 0 obj\n<< /Type /Annot /Subtype /Ink /InkList [[10 10 90 90]] >>\n" % n
        elif k == 2:
            data = zlib.compress(b"q BT /F1 9 Tf 72 %d Td (r%d) Tj ET Q\n" % (700 - i % 600, n))
            part = b"%d 0 obj\n<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream\n" % (
                n, len(data), data)
        elif k == 3:
            part = b"%d 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n" % n
        elif k == 4:
            part = b"%d 0 obj\n<< /Length 24 >>\nstream\n%s\n" % (n, rng.randbytes(24))
        elif k == 5:
            part = b"%d 0 obj\n<< /Type /XObject /Subtype /Image /Width 8 /Height 8 >>\n" % n
        elif k == 6:
            part = b"%d 0 obj\n[%d 0 R %d 0 R]\n" % (n, n - 1, n + 1)
        else:
            part = b"%d 0 obj\n<< /Type /Annot /Subtype /Stamp /AAPL:AKExtras 1 >>\n" % n
        if total + len(part) > size:
            break
        parts.append(part)
        total += len(part)
    parts.append(b"%" * (size - total - 1) + b"\n" if size - total > 0 else b"")
    return b"".join(parts) + TAIL


# --- registry ----------------------------------------------------------------------------

FILES = {
    "big": (lambda: make_big(), "~200 MB, 100 pages, 30 updates, mixed streams"),
    "many": (lambda: make_many(), "200,000 small objects in 20 sections"),
    "packed": (lambda: make_packed(), "about 200,000 objects in qpdf's object streams"),
}
for _mb in (1, 8):
    FILES[f"eofs-{_mb}mb"] = (lambda mb=_mb: make_eofs(mb * MB), f"{_mb} MB of %%EOF lines")
    FILES[f"headers-{_mb}mb"] = (lambda mb=_mb: make_headers(mb * MB),
                                 f"{_mb} MB of packed object definitions")
    FILES[f"noendobj-{_mb}mb"] = (lambda mb=_mb: make_noendobj(mb * MB),
                                  f"{_mb} MB of object headers without endobj")


def path_of(name: str) -> pathlib.Path:
    return DATA / f"{name}.pdf"


def generate(names=None, force: bool = False, quiet: bool = False) -> dict[str, pathlib.Path]:
    """Writes each named file (all when `names` is empty) unless it exists; returns the paths."""
    DATA.mkdir(parents=True, exist_ok=True)
    paths = {}
    for name in names or FILES:
        make, _ = FILES[name]
        path = paths[name] = path_of(name)
        if path.exists() and not force:
            continue
        started = time.perf_counter()
        data = make()
        partial = path.with_suffix(".partial")
        partial.write_bytes(data)
        os.replace(partial, path)
        if not quiet:
            print(f"wrote {path} ({len(data):,} bytes, {data.count(b'%%EOF'):,} markers) "
                  f"in {time.perf_counter() - started:.1f} s", file=sys.stderr)
    return paths


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("names", nargs="*", metavar="NAME", help="files to write (default: all)")
    parser.add_argument("--force", action="store_true", help="rewrite files that exist")
    parser.add_argument("--list", action="store_true", help="list the files and exit")
    args = parser.parse_args()
    if args.list:
        for name, (_, what) in FILES.items():
            print(f"{name:14} {what}")
        return
    unknown = [name for name in args.names if name not in FILES]
    if unknown:
        parser.error(f"unknown file {unknown[0]!r}; choose from {', '.join(FILES)}")
    generate(args.names, args.force)


if __name__ == "__main__":
    main()
