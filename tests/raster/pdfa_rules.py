#!/usr/bin/env python3
"""The rules of PDF/A-2 that a document of scanned pages can break, one row
each, checked on a document velm wrote with --pdfa, beside the same
document written without it.

No PDF/A validator is packaged in Debian, so each rule is read off the file
with pikepdf (qpdf underneath) and, where it is about the file's bytes, off
the bytes themselves. What is not here (transparency, actions, embedded
files, optional content, forms) velm never writes; the last rows check that
none of it appears.

Usage: pdfa_rules.py ARCHIVE.pdf PLAIN.pdf   (exit 1 naming every rule broken)
"""
import re
import sys
import xml.etree.ElementTree as ET

import pikepdf

NS = {
    "x": "adobe:ns:meta/",
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "dc": "http://purl.org/dc/elements/1.1/",
    "pdf": "http://ns.adobe.com/pdf/1.3/",
    "xmp": "http://ns.adobe.com/xap/1.0/",
    "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
}
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def xmp_values(packet):
    """Property name (prefix:local) -> text, for the simple, Alt and Seq
    properties of every rdf:Description."""
    root = ET.fromstring(packet)
    values = {}
    for desc in root.iter("{%s}Description" % NS["rdf"]):
        for prop in desc:
            ns, local = prop.tag[1:].split("}")
            prefix = next(p for p, u in NS.items() if u == ns)
            items = list(prop.iter("{%s}li" % NS["rdf"]))
            if items:
                default = [li for li in items if li.get(XML_LANG, "x-default") == "x-default"]
                values[prefix + ":" + local] = (default or items)[0].text or ""
                values[prefix + ":" + local + "#count"] = len(items)
            else:
                values[prefix + ":" + local] = prop.text or ""
    return values


def pdf_date_instant(d):
    m = re.fullmatch(r"D:(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)(Z|[+-]\d\d'\d\d'?)?(00'00')?", d)
    if not m:
        return None
    zone = m.group(7) or "Z"
    zone = "Z" if zone.startswith("Z") else zone[:3] + ":" + zone[4:6]
    return "%s-%s-%sT%s:%s:%s%s" % (m.group(1), m.group(2), m.group(3), m.group(4), m.group(5), m.group(6), zone)


def unparsed(v):
    return v.unparse() if isinstance(v, pikepdf.Object) else repr(v)


def truetype_advance(program, glyph):
    """A glyph's advance over the em, from a TrueType program's tables."""
    tables = {}
    for i in range(int.from_bytes(program[4:6], "big")):
        rec = program[12 + 16 * i:28 + 16 * i]
        tables[rec[:4]] = int.from_bytes(rec[8:12], "big")
    units = int.from_bytes(program[tables[b"head"] + 18:tables[b"head"] + 20], "big")
    metrics = int.from_bytes(program[tables[b"hhea"] + 34:tables[b"hhea"] + 36], "big")
    at = tables[b"hmtx"] + 4 * min(glyph, metrics - 1)
    return int.from_bytes(program[at:at + 2], "big") / units


def fonts_of(pdf):
    seen = {}
    for page in pdf.pages:
        fonts = page.Resources.get("/Font", {})
        for name in fonts.keys():
            f = fonts[name]
            seen[f.objgen] = f
    return list(seen.values())


def content_operators(pdf):
    ops = set()
    for page in pdf.pages:
        for _, op in pikepdf.parse_content_stream(page):
            ops.add(str(op))
    return ops


def images_of(pdf):
    out = []
    for page in pdf.pages:
        xobjects = page.Resources.get("/XObject", {})
        for name in sorted(xobjects.keys()):
            out.append(xobjects[name])
    return out


def rules(path, plain_path):
    data = open(path, "rb").read()
    pdf = pikepdf.open(path)
    plain = pikepdf.open(plain_path)
    root = pdf.Root
    info = pdf.docinfo
    meta = root.get("/Metadata")
    packet = meta.read_bytes() if meta is not None else b""
    values = xmp_values(packet) if packet else {}
    intents = [i for i in root.get("/OutputIntents", []) if i.get("/S") == "/GTS_PDFA1"]
    fonts = fonts_of(pdf)

    def icc_ok(intent):
        profile = intent.get("/DestOutputProfile")
        if profile is None:
            return False
        icc = profile.read_bytes()
        space = icc[16:20]
        n = {b"RGB ": 3, b"GRAY": 1, b"CMYK": 4}.get(space)
        return len(icc) >= 128 and icc[36:40] == b"acsp" and icc[8] <= 4 and n == int(profile.get("/N", 0))

    def info_matches(key, prop):
        said = str(info[key]) if key in info else None
        stated = values.get(prop)
        return said == stated

    def cid_fonts():
        for f in fonts:
            for d in f.get("/DescendantFonts", []):
                yield d

    def widths_agree(cid):
        # Every code is drawn as glyph 1 (CIDToGIDMap), at the default width.
        program = cid.FontDescriptor.FontFile2.read_bytes()
        return "/W" not in cid and abs(float(cid.get("/DW", 1000)) - 1000 * truetype_advance(program, 1)) <= 1

    def no_notdef(cid):
        gid_map = cid.get("/CIDToGIDMap")
        if gid_map is None:
            return False
        if isinstance(gid_map, pikepdf.Name):
            return gid_map == "/Identity"
        m = gid_map.read_bytes()
        return all(m[i] | m[i + 1] for i in range(0, len(m), 2))

    rows = [
        ("6.1.2 header: PDF 1.7 or earlier, then a comment of four bytes past 127",
         re.match(rb"%PDF-1\.[0-7]\r?\n%[\x80-\xff]{4}", data) is not None),
        ("6.1.3 nothing after the last %%EOF but one end of line", re.search(rb"%%EOF\r?\n?\Z", data) is not None),
        ("6.1.3 the trailer has an /ID of two strings", len(pdf.trailer.get("/ID", [])) == 2),
        ("6.1.3 not encrypted", "/Encrypt" not in pdf.trailer and not pdf.is_encrypted),
        ("6.1.7 no stream's data in another file (/F)", not any("/F" in o for o in pdf.objects if isinstance(o, pikepdf.Stream))),
        ("6.1.7 no LZW-coded stream",
         not any("/LZWDecode" in str(o.get("/Filter", "")) for o in pdf.objects if isinstance(o, pikepdf.Stream))),
        ("6.6.2 the catalog's /Metadata is an XMP stream (/Type /Metadata /Subtype /XML)",
         meta is not None and meta.get("/Type") == "/Metadata" and meta.get("/Subtype") == "/XML"),
        ("6.6.2 the metadata stream is not filtered, so any reader finds the claim", meta is not None and "/Filter" not in meta),
        ("6.6.2 the packet has its xpacket header and trailer",
         packet.startswith(b"<?xpacket begin=") and packet.rstrip().endswith(b"<?xpacket end=\"w\"?>")),
        ("6.6.4 the claim: pdfaid:part 2, conformance B or U",
         values.get("pdfaid:part") == "2" and values.get("pdfaid:conformance") in ("B", "U")),
        ("6.6.3 /Title is dc:title's x-default", info_matches("/Title", "dc:title")),
        ("6.6.3 /Author is dc:creator, one entry",
         info_matches("/Author", "dc:creator") and values.get("dc:creator#count", 1) == 1),
        ("6.6.3 /Subject is dc:description's x-default", info_matches("/Subject", "dc:description")),
        ("6.6.3 /Keywords is pdf:Keywords", info_matches("/Keywords", "pdf:Keywords")),
        ("6.6.3 /Producer is pdf:Producer", info_matches("/Producer", "pdf:Producer")),
        ("6.6.3 /CreationDate is xmp:CreateDate",
         "/CreationDate" in info and pdf_date_instant(str(info["/CreationDate"])) == values.get("xmp:CreateDate")),
        ("6.6.3 /ModDate is xmp:ModifyDate",
         "/ModDate" in info and pdf_date_instant(str(info["/ModDate"])) == values.get("xmp:ModifyDate")),
        ("6.2.3 one PDF/A output intent with an ICC profile (v4 or earlier) whose /N is its colour space",
         len(intents) == 1 and icc_ok(intents[0]) and intents[0].get("/OutputConditionIdentifier") is not None),
        ("6.2.4.3 device colours only as the output intent allows (RGB and grey under an RGB intent, no CMYK)",
         not ({"k", "K"} & content_operators(pdf))
         and (not intents or icc_ok(intents[0]) and int(intents[0].DestOutputProfile.get("/N", 0)) == 3)),
        ("6.2.8 images: no /Interpolate true, no /Alternates, no /OPI",
         all(not bool(im.get("/Interpolate", False)) and "/Alternates" not in im and "/OPI" not in im for im in images_of(pdf))),
        ("6.2.11.4 every font's program embedded",
         all(any(k in d.FontDescriptor for k in ("/FontFile", "/FontFile2", "/FontFile3")) for d in cid_fonts())
         and all("/DescendantFonts" in f for f in fonts)),
        ("6.2.11.3.2 every CIDFontType2 has a /CIDToGIDMap", all("/CIDToGIDMap" in d for d in cid_fonts())),
        ("6.2.11.5 the widths the font dictionary gives are the program's advances",
         all(widths_agree(d) for d in cid_fonts())),
        ("6.2.11.8 no code is drawn as .notdef (glyph 0)", all(no_notdef(d) for d in cid_fonts())),
        ("6.2.11.7.2 (level U) every font maps its codes to Unicode (/ToUnicode)",
         values.get("pdfaid:conformance") != "U" or all("/ToUnicode" in f for f in fonts)),
        ("6.5, 6.6.1 no actions, scripts, forms, annotations or embedded files",
         not any(k in root for k in ("/OpenAction", "/AA", "/AcroForm", "/Names"))
         and not any(k in p.obj for p in pdf.pages for k in ("/AA", "/Annots"))),
        ("6.4 no transparency (no /SMask or group)",
         not any("/SMask" in im for im in images_of(pdf)) and not any("/Group" in p.obj for p in pdf.pages)),
        ("the page images are the plain document's streams, byte for byte",
         [im.read_raw_bytes() for im in images_of(pdf)] == [im.read_raw_bytes() for im in images_of(plain)]
         and [dict((k, unparsed(v)) for k, v in im.items() if k != "/Length") for im in images_of(pdf)]
         == [dict((k, unparsed(v)) for k, v in im.items() if k != "/Length") for im in images_of(plain)]),
    ]
    return rows


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    broken = 0
    for rule, ok in rules(argv[1], argv[2]):
        print(("ok      " if ok else "BROKEN  ") + rule)
        broken += 0 if ok else 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
