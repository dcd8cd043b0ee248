"""Writes the pictures of the avatar tests into the folder given as argument."""
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

out = Path(sys.argv[1])
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)


def stripes(size, vertical, cuts):
    """Three bands red, green, blue, split at the two `cuts`."""
    w, h = size
    img = Image.new("RGB", size, RED)
    a, b = cuts
    if vertical:
        img.paste(GREEN, (a, 0, b, h))
        img.paste(BLUE, (b, 0, w, h))
    else:
        img.paste(GREEN, (0, a, w, b))
        img.paste(BLUE, (0, b, w, h))
    return img


stripes((1000, 500), True, (250, 750)).save(out / "wide.png")
stripes((300, 600), False, (150, 450)).save(out / "tall.jpg", quality=95)
stripes((300, 600), False, (150, 450)).save(out / "tall_caps.JPG", quality=95)

# Transparent everywhere, its stored colour red: the avatar keeps the red.
Image.new("RGBA", (512, 512), (255, 0, 0, 0)).save(out / "alpha.png")
Image.new("L", (640, 480), 128).save(out / "grey.png")
Image.new("I;16", (300, 300), 40000).save(out / "deep.png")
Image.new("RGB", (400, 400), GREEN).save(out / "flat.gif")
Image.new("RGB", (400, 400), GREEN).save(out / "flat.webp")
Image.new("RGB", (400, 300), BLUE).save(out / "flat.bmp")
Image.new("P", (64, 64), 0).save(out / "palette.bmp")
Image.new("RGB", (400, 400), GREEN).save(out / "flat.tiff")

full = (out / "tall.jpg").read_bytes()
(out / "truncated.jpg").write_bytes(full[: len(full) // 3])
(out / "png_named.jpg").write_bytes((out / "wide.png").read_bytes())
(out / "noextension").write_bytes((out / "wide.png").read_bytes())
(out / "picture.svg").write_text('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>')
(out / "svg_named.png").write_text('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>')
(out / "pdf_named.png").write_bytes(b"%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


# A 30000 × 30000 header over a few bytes of data: refused before decoding.
ihdr = struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0)
(out / "bomb.png").write_bytes(
    b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + chunk(b"IEND", b"")
)
