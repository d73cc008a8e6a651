"""A small, independent writer of dBASE III tables (no memo fields), used by
the fixture generators and by tests that need a table the program did not
write. Fields are (name, type, length, decimals) with type C, N, L or D."""

import datetime
import struct


def _field_bytes(ftype, length, decimals, value):
    if ftype == "C":
        raw = (value or "").encode("cp437", errors="replace")[:length]
        return raw.ljust(length, b" ")
    if ftype == "N":
        if value is None:
            return b" " * length
        text = ("%.*f" % (decimals, value)) if decimals else "%d" % int(value)
        if len(text) > length:
            return b"*" * length
        return text.rjust(length).encode("ascii")
    if ftype == "L":
        return b" " if value is None else (b"T" if value else b"F")
    if ftype == "D":
        return b" " * 8 if value is None else value.strftime("%Y%m%d").encode("ascii")
    raise ValueError("unsupported field type " + ftype)


def write_dbf(path, fields, records, deleted=(), today=None):
    """Writes `records` (sequences of values in field order); record indexes in
    `deleted` (0-based) are marked deleted."""
    today = today or datetime.date.today()
    header_len = 32 + 32 * len(fields) + 2
    rec_len = 1 + sum(f[2] for f in fields)
    out = bytearray()
    out += struct.pack("<BBBBIHH", 0x03, (today.year - 1900) % 256, today.month, today.day,
                       len(records), header_len, rec_len)
    out += b"\0" * 20
    for name, ftype, length, decimals in fields:
        desc = bytearray(32)
        nb = name.upper().encode("ascii")[:10]
        desc[0:len(nb)] = nb
        desc[11] = ord(ftype)
        if ftype == "C":
            desc[16] = length % 256
            desc[17] = length // 256
        else:
            desc[16] = length
            desc[17] = decimals
        out += desc
    out += b"\x0d\x00"
    dels = set(deleted)
    for i, rec in enumerate(records):
        out += b"*" if i in dels else b" "
        for (name, ftype, length, decimals), value in zip(fields, rec):
            out += _field_bytes(ftype, length, decimals, value)
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)
