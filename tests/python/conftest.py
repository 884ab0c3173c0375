import pathlib
import signal
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from pdf_fixtures import base_document, ink_annotation, page, stamp_annotation  # noqa: E402


@pytest.fixture
def ctrl_c_reaches_children():
    """Commands started meanwhile take Ctrl-C as from a terminal, also when this run was started
    with SIGINT ignored (as a background job of a script): a child inherits an ignored signal."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.fixture
def annotated_pdf(tmp_path):
    """Three revisions: the base document, an ink annotation, a stamp."""
    path = tmp_path / "annotated.pdf"
    (base_document()
     .object(5, 0, ink_annotation(3))
     .object(3, 0, page(2, "/Contents 4 0 R /Annots [5 0 R]"))
     .end_section()
     .object(6, 0, stamp_annotation(3))
     .object(3, 0, page(2, "/Contents 4 0 R /Annots [5 0 R 6 0 R]"))
     .end_section()
     .write(path))
    return path
