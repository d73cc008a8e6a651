# What a run that met a full disk or a file-size limit may leave in its
# folder, checked from outside (python3 with dbfread), for the scripts that
# make runs meet them (disk_full.sh, file_size_limit.sh). Each function
# returns a list of problems, empty when all is well.
import os
import re
import struct

import dbfread


def whole_records(b):
    hlen, rlen = struct.unpack_from("<HH", b, 8)
    return (len(b) - hlen) // rlen if rlen and len(b) >= hlen else -1


def memo_offsets(b, hlen):
    """The memo fields' offsets in a record, from the descriptors."""
    offsets, off = [], 1
    for at in range(32, hlen - 31, 32):
        if b[at] == 0x0D:
            break
        length = b[at + 16] + (256 * b[at + 17] if b[at + 11] == ord("C") else 0)
        if b[at + 11] == ord("M"):
            offsets.append(off)
        off += length
    return offsets


def memo_problem(d, name, b, hlen, rlen, rows):
    """Each whole record's memos (as a reader counting by the file's size
    finds them) lie in the memo file in full, up to their end mark."""
    offsets = memo_offsets(b, hlen)
    if not offsets:
        return None
    path = os.path.join(d, name[:-4] + ".dbt")
    if not os.path.exists(path):
        return "%s without its memo file" % name
    m = open(path, "rb").read()
    if len(m) < 512:
        return "%s: a memo file of %d bytes" % (name, len(m))
    nxt = struct.unpack_from("<I", m, 0)[0]
    if (nxt - 1) * 512 >= len(m):
        return "%s: next free block %d, past a memo file of %d bytes" % (name, nxt, len(m))
    bad = 0
    first = None
    for i in range(rows):
        for o in offsets:
            field = b[hlen + i * rlen + o:hlen + i * rlen + o + 10].strip(b" ")
            if not field or field[0] == 0:
                continue
            block = int(field)
            if block * 512 >= len(m) or m.find(b"\x1a", block * 512) < 0:
                bad += 1
                first = first or (i + 1, block)
    if bad:
        return "%s: %d memo references past a memo file of %d bytes (row %d, block %d)" % (
            name, bad, len(m), first[0], first[1])
    return None


def table_problems(d):
    """No table counts a record that is not in its file: each one counted is
    there in full and begins with a deletion flag (a record never written
    reads as zero bytes). No table file is shorter than its header, nor an
    index file than its header page; memo references lie in their memo file."""
    problems = []
    for name in sorted(os.listdir(d)):
        if name.endswith(".ntx") and os.path.getsize(os.path.join(d, name)) < 1024:
            problems.append("%s of %d bytes" % (name, os.path.getsize(os.path.join(d, name))))
        if not name.endswith(".dbf"):
            continue
        b = open(os.path.join(d, name), "rb").read()
        if len(b) < 32:
            problems.append("%s of %d bytes" % (name, len(b)))
            continue
        if b[0] not in (0x03, 0x83):
            continue
        count, hlen, rlen = struct.unpack_from("<IHH", b, 4)
        if len(b) < hlen:
            problems.append("%s of %d bytes, shorter than its header" % (name, len(b)))
        elif count > max(whole_records(b), 0):
            problems.append("%s counts %d records, holds %d" % (name, count, whole_records(b)))
        elif any(b[hlen + i * rlen] not in b" *" for i in range(count)):
            problems.append("%s counts a record that was never written" % name)
        else:
            p = memo_problem(d, name, b, hlen, rlen, max(count, whole_records(b)))
            if p:
                problems.append(p)
    return problems


def results_problems(d, original, rows, rc, name=None):
    """The results table of `rows` rows in `original`: byte for byte as it
    was after a run that did not reach its end (exit code other than 0),
    after one that did, its old rows and header (the date and count aside)
    and one whole new row (named `name`, when given), read by dbfread."""
    old = open(original, "rb").read()
    path = os.path.join(d, "div_wc19.dbf")
    b = open(path, "rb").read()
    if rc != 0:
        return [] if b == old else ["div_wc19.dbf changed by a run that did not reach its end"
                                    " (%d bytes, was %d)" % (len(b), len(old))]
    hlen, rlen = struct.unpack_from("<HH", b, 8)
    count = struct.unpack_from("<I", b, 4)[0]
    new = b[hlen + rows * rlen:hlen + (rows + 1) * rlen]
    if count != rows + 1 or whole_records(b) != rows + 1 or b[hlen + (rows + 1) * rlen:] not in (b"", b"\x1a"):
        return ["div_wc19.dbf after a normal end counts %d, holds %d" % (count, whole_records(b))]
    if b[:1] + b[8:hlen] != old[:1] + old[8:hlen] or b[hlen:hlen + rows * rlen] != old[hlen:hlen + rows * rlen]:
        return ["div_wc19.dbf: its header or an old row changed"]
    if new[:1] != b" " or 0 in new or (name is not None and not new[1:].strip().startswith(name.encode())):
        return ["div_wc19.dbf: the new row is not whole: %r" % new[:60]]
    try:
        if len(dbfread.DBF(path, load=True)) != rows + 1:
            return ["dbfread reads another row count"]
    except Exception as e:
        return ["dbfread: %s" % e]
    return []


def copy_problems(d, first, rc):
    """A copy whose write error the run quit at leaves no part of it behind
    (`first`: the first line of the report on standard error)."""
    copy = re.match(r"Error SDF/1011  Write error: (\S+) ", first) if rc == 1 else None
    target = os.path.join(d, copy.group(1)) if copy else None
    if target and os.path.exists(target) and os.path.getsize(target):
        return ["%s of %d bytes left by the copy quit at" % (copy.group(1), os.path.getsize(target))]
    return []
