"""PNG decoding for screenshots: 8-bit RGBA, every chunk's CRC checked.

Rows whose filter is None, Sub or Up are undone on whole rows at once, adding the bytes as
lanes of one big integer (no carries between lanes); Average and Paeth rows go byte by byte.
Window screenshots are mostly flat colour, which the encoder writes as Up rows, so a
1400 x 900 screenshot decodes in well under a second.
"""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PngError(AssertionError):
    """A file that is not the PNG a screenshot should be."""


class Png:
    """A decoded image: `width`, `height` and `rows` (one bytes object of width x 4 RGBA bytes
    per row, top row first; None when decoded without pixels)."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

    @property
    def size(self):
        return self.width, self.height

    def pixel(self, x, y):
        """The (r, g, b, a) of the pixel in column x of row y (row 0 is the top)."""
        return tuple(self.rows[y][x * 4:x * 4 + 4])

    def opaque(self):
        """True when every pixel's alpha is 255."""
        return all(row[3::4] == b"\xff" * self.width for row in self.rows)

    def colours(self, box=None, step=1):
        """The set of (r, g, b, a) inside box (x0, y0, x1, y1; end exclusive), every step-th
        pixel in both directions."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        return {self.pixel(x, y) for y in range(y0, y1, step) for x in range(x0, x1, step)}


def _lanes(count, byte):
    return int.from_bytes(bytes([byte]) * count, "little")


def _add_lanes(a, b, low, high):
    """Byte-wise a + b modulo 256 for two integers holding bytes as lanes."""
    return ((a & low) + (b & low)) ^ ((a ^ b) & high)


def _unfilter_sub(line, low, high, mask, stride):
    # a prefix sum per channel: after the step with shift s every pixel holds the sum of the
    # 2s pixels ending at it
    value = int.from_bytes(line, "little")
    shift = 32
    while shift < stride * 8:
        value = _add_lanes(value, (value << shift) & mask, low, high)
        shift *= 2
    return value.to_bytes(stride, "little")


def _unfilter_bytewise(kind, line, previous):
    row = bytearray(line)
    for i in range(len(row)):
        left = row[i - 4] if i >= 4 else 0
        up = previous[i]
        if kind == 3:
            row[i] = (row[i] + (left + up) // 2) & 255
        else:
            corner = previous[i - 4] if i >= 4 else 0
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
    return bytes(row)


def decode_png(data, pixels=True):
    """Decodes PNG bytes (or reads the file when given a path). Checks the signature, each
    chunk's CRC, the IHDR (8-bit RGBA, no interlace) and the image data's length. Without
    `pixels` the rows are left undecoded (None)."""
    if not isinstance(data, (bytes, bytearray)):
        with open(data, "rb") as f:
            data = f.read()
    if data[:8] != SIGNATURE:
        raise PngError("not a PNG (bad signature)")
    pos, idat, header = 8, [], None
    seen_end = False
    while pos < len(data):
        if pos + 12 > len(data):
            raise PngError(f"chunk header cut off at byte {pos}")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if pos + 12 + length > len(data):
            raise PngError(f"chunk {kind!r} cut off at byte {pos}")
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise PngError(f"bad CRC in chunk {kind!r} at byte {pos}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            seen_end = True
        pos += 12 + length
    if header is None:
        raise PngError("no IHDR chunk")
    if not seen_end:
        raise PngError("no IEND chunk")
    width, height, depth, colour, _compression, _filter, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise PngError(f"expected 8-bit RGBA without interlace, got depth {depth}, colour type {colour}, "
                       f"interlace {interlace}")
    raw = zlib.decompress(b"".join(idat))
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise PngError(f"image data holds {len(raw)} bytes, {height * (stride + 1)} expected for {width} x {height}")
    if not pixels:
        return Png(width, height, None)

    low, high, mask = _lanes(stride, 0x7F), _lanes(stride, 0x80), _lanes(stride, 0xFF)
    rows, previous = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], raw[start + 1:start + 1 + stride]
        if kind == 0:
            row = line
        elif kind == 1:
            row = _unfilter_sub(line, low, high, mask, stride)
        elif kind == 2:
            row = _add_lanes(int.from_bytes(line, "little"), int.from_bytes(previous, "little"),
                             low, high).to_bytes(stride, "little")
        elif kind in (3, 4):
            row = _unfilter_bytewise(kind, line, previous)
        else:
            raise PngError(f"row {y} has the unknown filter type {kind}")
        rows.append(row)
        previous = row
    return Png(width, height, rows)


def encode_png(width, height, rows):
    """8-bit RGBA PNG bytes of `rows` (one bytes object of width x 4 bytes per row, top first),
    every row filtered None."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
