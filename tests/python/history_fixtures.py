"""PDFs written by real tools for the structural history: PyMuPDF incremental
saves, qpdf rewrites and pyHanko signatures, made on the spot."""

import datetime
import pathlib
import shutil
import subprocess

import pymupdf


def base_pdf(path: pathlib.Path, pages: int = 2) -> pathlib.Path:
    document = pymupdf.open()
    for number in range(pages):
        page = document.new_page()
        page.insert_text((72, 72), f"Page {number + 1}")
    document.save(path)
    document.close()
    return path


def update(path: pathlib.Path, edit) -> pathlib.Path:
    """Applies `edit(document)` and saves it as an incremental update."""
    document = pymupdf.open(path)
    edit(document)
    document.saveIncr()
    document.close()
    return path


def form_pdf(path: pathlib.Path) -> pathlib.Path:
    document = pymupdf.open()
    page = document.new_page()
    widget = pymupdf.Widget()
    widget.field_name = "name"
    widget.field_type = pymupdf.PDF_WIDGET_TYPE_TEXT
    widget.rect = pymupdf.Rect(72, 72, 272, 100)
    widget.field_value = ""
    page.add_widget(widget)
    document.save(path)
    document.close()
    return path


def fill_field(document) -> None:
    page = document[0]  # a widget works only while its page lives
    widget = next(page.widgets())
    widget.field_value = "Ada"
    widget.update()


def redact(document) -> None:
    page = document[0]
    page.add_redact_annot(page.search_for("Page 1")[0])
    page.apply_redactions()


# Each kind of update the history tells apart: the edit, the verdict, and the
# changed keys of page 1 (None when page 1 is not redefined).
EDITS = {
    "ink": (lambda d: d[0].add_ink_annot([[(100, 100), (150, 150), (200, 120)]]),
            "annotations", ["/Annots"]),
    "stamp": (lambda d: d[0].add_stamp_annot(pymupdf.Rect(100, 100, 200, 150)),
              "annotations", ["/Annots"]),
    "note": (lambda d: d[0].add_text_annot((50, 50), "see %%EOF\nstartxref 0 %%EOF"),
             "annotations", ["/Annots"]),
    "free_text": (lambda d: d[0].add_freetext_annot(pymupdf.Rect(100, 100, 300, 150), "hi"),
                  "annotations", ["/Annots"]),
    "redaction": (redact, "content", None),
    "text": (lambda d: d[0].insert_text((72, 200), "more text"), "content", None),
    "metadata": (lambda d: d.set_metadata({"title": "T", "author": "A"}), "metadata", None),
    "page_added": (lambda d: d.new_page(), "pages", None),
    "page_deleted": (lambda d: d.delete_page(1), "pages", None),
}


def throwaway_signer(folder: pathlib.Path):
    """A self-signed certificate and its key, good for a month."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID
    from pyhanko.sign import signers

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Throwaway Signer")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                   .public_key(key.public_key()).serial_number(1)
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=30))
                   .sign(key, hashes.SHA256()))
    key_path, cert_path = folder / "key.pem", folder / "cert.pem"
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    cert_path.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    return signers.SimpleSigner.load(str(key_path), str(cert_path))


def sign(source: pathlib.Path, target: pathlib.Path, signer, docmdp=None) -> pathlib.Path:
    """Signs `source` into `target` (an incremental update), certifying with
    DocMDP level `docmdp` when given."""
    from pyhanko.pdf_utils.incremental_writer import IncrementalPdfFileWriter
    from pyhanko.sign import fields, signers

    levels = {1: fields.MDPPerm.NO_CHANGES, 2: fields.MDPPerm.FILL_FORMS,
              3: fields.MDPPerm.ANNOTATE}
    metadata = signers.PdfSignatureMetadata(
        field_name="Signature1", certify=docmdp is not None,
        docmdp_permissions=levels.get(docmdp, fields.MDPPerm.FILL_FORMS))
    with open(source, "rb") as inp, open(target, "wb") as out:
        signers.sign_pdf(IncrementalPdfFileWriter(inp), metadata, signer=signer, output=out)
    return target


def timestamp(source: pathlib.Path, target: pathlib.Path, signer) -> pathlib.Path:
    """Adds a document timestamp to `source` into `target`, from an in-process
    authority that uses the signer's certificate and key."""
    from pyhanko.pdf_utils.incremental_writer import IncrementalPdfFileWriter
    from pyhanko.sign import signers
    from pyhanko.sign.timestamps.dummy_client import DummyTimeStamper

    authority = DummyTimeStamper(tsa_cert=signer.signing_cert, tsa_key=signer.signing_key)
    with open(source, "rb") as inp, open(target, "wb") as out:
        signers.PdfTimeStamper(authority).timestamp_pdf(
            IncrementalPdfFileWriter(inp), "sha256", validation_context=None, output=out)
    return target


def qpdf(*args: str) -> None:
    subprocess.run(["qpdf", *args], check=True)


def copy(source: pathlib.Path, target: pathlib.Path) -> pathlib.Path:
    shutil.copyfile(source, target)
    return target
