#!/usr/bin/python3
"""Prints where the pictures of a workbook are, as JSON: for an XLSX file
(read as the ZIP and XML it is) per sheet name the pictures' top left
cells, sizes in pixels (and in EMU) and media bytes (in hex), and the column ranges
(first and last column counted from 1, width); for an ODS file (as
LibreOffice wrote it) per sheet name the cells that hold a picture frame,
and under "sheets" the sheets' names in their order.
Columns and rows count from 0. The export tests compare it with what they
wrote."""
import json
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
}
EMU_PER_PIXEL = 9525


def rels_of(book, part):
    folder, name = posixpath.split(part)
    path = posixpath.join(folder, "_rels", name + ".rels")
    if path not in book.namelist():
        return {}
    root = ET.fromstring(book.read(path))
    return {r.get("Id"): posixpath.normpath(posixpath.join(folder, r.get("Target")))
            for r in root.findall("rel:Relationship", NS)}


def xlsx(path):
    book = zipfile.ZipFile(path)
    workbook = ET.fromstring(book.read("xl/workbook.xml"))
    book_rels = rels_of(book, "xl/workbook.xml")
    out = {}
    for sheet in workbook.find("m:sheets", NS):
        part = book_rels[sheet.get("{%s}id" % NS["r"])]
        pictures = []
        sheet_rels = rels_of(book, part)
        drawing = ET.fromstring(book.read(part)).find("m:drawing", NS)
        if drawing is not None:
            drawing_part = sheet_rels[drawing.get("{%s}id" % NS["r"])]
            drawing_rels = rels_of(book, drawing_part)
            for anchor in ET.fromstring(book.read(drawing_part)):
                start = anchor.find("xdr:from", NS)
                ext = anchor.find(".//a:xfrm/a:ext", NS)
                blip = anchor.find(".//a:blip", NS)
                media = book.read(drawing_rels[blip.get("{%s}embed" % NS["r"])])
                pictures.append({
                    "col": int(start.find("xdr:col", NS).text),
                    "row": int(start.find("xdr:row", NS).text),
                    "width": int(ext.get("cx")) // EMU_PER_PIXEL,
                    "height": int(ext.get("cy")) // EMU_PER_PIXEL,
                    "emu": [int(ext.get("cx")), int(ext.get("cy"))],
                    "bytes": media.hex(),
                })
        cols = [[int(c.get("min")), int(c.get("max")), float(c.get("width", "0"))]
                for c in ET.fromstring(book.read(part)).findall("m:cols/m:col", NS)]
        out[sheet.get("name")] = {"pictures": pictures, "cols": cols}
    return out


def ods(path):
    book = zipfile.ZipFile(path)
    content = ET.fromstring(book.read("content.xml"))
    out = {"sheets": []}
    t = "{%s}" % NS["table"]
    for table in content.iter(t + "table"):
        cells = []
        row = 0
        for child in table.iter(t + "table-row"):
            col = 0
            for cell in child:
                if cell.tag not in (t + "table-cell", t + "covered-table-cell"):
                    continue
                if cell.find(".//draw:frame", NS) is not None:
                    cells.append({"col": col, "row": row})
                col += int(cell.get(t + "number-columns-repeated", "1"))
            row += int(child.get(t + "number-rows-repeated", "1"))
        out[table.get(t + "name")] = cells
        out["sheets"].append(table.get(t + "name"))
    return out


print(json.dumps(ods(sys.argv[1]) if sys.argv[1].endswith(".ods") else xlsx(sys.argv[1]),
                 sort_keys=True))
