"""Pictures and documents made at test time, and what poppler's tools read
back from the PDFs that a printer queue received."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib


def png(width, height, pixel=lambda x, y: (0, 0, 255)):
    """An RGB PNG; `pixel(x, y)` gives each pixel's colour."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return _png_from_rows(width, height, rows)


def flat_png(width, height, colour=(0, 0, 255)):
    """A PNG of one colour, quick to make at any size."""
    row = b"\x00" + bytes(colour) * width
    return _png_from_rows(width, height, row * height)


def _png_from_rows(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
            + chunk(b"IEND", b""))


def jpeg(width, height, png_bytes=None, quality=85):
    """A baseline JPEG of the given size, made from a PNG (a flat blue one when
    none is given) by img2pdf and poppler's renderer."""
    work = tempfile.mkdtemp(prefix="zelt-jpeg-")
    try:
        source = os.path.join(work, "source.png")
        with open(source, "wb") as f:
            f.write(png_bytes if png_bytes is not None else flat_png(width, height))
        subprocess.run(["img2pdf", source, "-o", os.path.join(work, "source.pdf")], check=True)
        subprocess.run(["pdftoppm", "-jpeg", "-jpegopt", "quality=%d" % quality, "-singlefile",
                        "-scale-to-x", str(width), "-scale-to-y", str(height),
                        os.path.join(work, "source.pdf"), os.path.join(work, "out")], check=True)
        with open(os.path.join(work, "out.jpg"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def odt(text):
    """A text document of one paragraph in the OpenDocument format."""
    content = ('<?xml version="1.0" encoding="UTF-8"?>'
               '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
               ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
               '<office:body><office:text><text:p>%s</text:p></office:text></office:body>'
               '</office:document-content>' % text)
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>'
                '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"'
                ' manifest:version="1.2">'
                '<manifest:file-entry manifest:full-path="/"'
                ' manifest:media-type="application/vnd.oasis.opendocument.text"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    folder = tempfile.mkdtemp(prefix="zelt-odt-")
    path = os.path.join(folder, "document.odt")
    try:
        # The format asks for the media type first and stored, uncompressed.
        with zipfile.ZipFile(path, "w") as z:
            z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text",
                       compress_type=zipfile.ZIP_STORED)
            z.writestr("META-INF/manifest.xml", manifest, compress_type=zipfile.ZIP_DEFLATED)
            z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
        with open(path, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Pdf:
    """A PDF as poppler's tools see it."""

    def __init__(self, data):
        if not data.startswith(b"%PDF-"):
            raise AssertionError("not a PDF: %r" % data[:40])
        self.data = data
        self.folder = tempfile.mkdtemp(prefix="zelt-pdf-")
        self.path = os.path.join(self.folder, "job.pdf")
        with open(self.path, "wb") as f:
            f.write(data)

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _run(self, *args):
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout

    def info(self):
        return dict(line.split(":", 1) for line in self._run("pdfinfo", self.path).splitlines() if ":" in line)

    def pages(self):
        return int(self.info()["Pages"])

    def page_size(self):
        """Width and height of page 1 in points."""
        match = re.match(r"\s*([\d.]+) x ([\d.]+) pts", self.info()["Page size"])
        return float(match.group(1)), float(match.group(2))

    def images(self):
        """One dict per image of the PDF, from `pdfimages -list`."""
        lines = self._run("pdfimages", "-list", self.path).splitlines()
        names = lines[0].split()
        return [dict(zip(names, line.split())) for line in lines[2:]]

    def image_files(self):
        """The images' streams as `pdfimages -all` writes them: name -> bytes."""
        out = os.path.join(self.folder, "img")
        self._run("pdfimages", "-all", self.path, out)
        found = {}
        for name in sorted(os.listdir(self.folder)):
            if name.startswith("img-"):
                with open(os.path.join(self.folder, name), "rb") as f:
                    found[name] = f.read()
        return found

    def text(self):
        return self._run("pdftotext", self.path, "-")

    def inked_box(self, dpi=20):
        """Page 1 rendered in grey at `dpi`: the box (left, top, right, bottom)
        of its non-white pixels in inches, and the page's size in pixels."""
        out = os.path.join(self.folder, "render")
        self._run("pdftoppm", "-gray", "-r", str(dpi), "-singlefile", self.path, out)
        with open(out + ".pgm", "rb") as f:
            data = f.read()
        match = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        width, height = int(match.group(1)), int(match.group(2))
        pixels = data[match.end():]
        rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
        inked_rows = [y for y, row in enumerate(rows) if min(row) < 128]
        inked_columns = [x for x in range(width) if any(row[x] < 128 for row in rows)]
        if not inked_rows:
            return None, (width, height)
        box = (inked_columns[0] / dpi, inked_rows[0] / dpi, (inked_columns[-1] + 1) / dpi, (inked_rows[-1] + 1) / dpi)
        return box, (width, height)
