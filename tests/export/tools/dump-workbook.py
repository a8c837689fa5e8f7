#!/usr/bin/python3
"""Prints what openpyxl reads from a workbook as JSON: per sheet its name,
its cells (value, type, number format, link, font) and its rows' outline
levels and hidden flags, and whether it is the open and a selected tab; with --properties, the workbook's document
properties instead. The export tests compare it with what they wrote."""
import datetime
import json
import sys

import openpyxl


def cell_of(cell):
    value = cell.value
    if isinstance(value, datetime.datetime):
        value = value.isoformat()
    font = cell.font
    color = font.color.rgb if font is not None and font.color is not None and font.color.type == "rgb" else None
    return {
        "value": value,
        "type": cell.data_type,
        "format": cell.number_format,
        "link": cell.hyperlink.target if cell.hyperlink is not None else None,
        "bold": bool(font.b),
        "italic": bool(font.i),
        "underline": font.u,
        "color": color,
        "align": cell.alignment.horizontal,
    }


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    if "--properties" in sys.argv[2:]:
        properties = book.properties
        json.dump({"title": properties.title, "creator": properties.creator,
                   "lastModifiedBy": properties.lastModifiedBy}, sys.stdout, ensure_ascii=False)
        return
    sheets = []
    for sheet in book.worksheets:
        cells = {}
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is not None:
                    cells[cell.coordinate] = cell_of(cell)
        rows = {}
        for index, dim in sheet.row_dimensions.items():
            if dim.outline_level or dim.hidden:
                rows[str(index)] = {"level": dim.outline_level, "hidden": bool(dim.hidden)}
        sheets.append({"name": sheet.title, "cells": cells, "rows": rows, "max_row": sheet.max_row,
                       "active": sheet is book.active,
                       "selected": bool(sheet.sheet_view.tabSelected)})
    json.dump(sheets, sys.stdout, ensure_ascii=False, sort_keys=True)


main()
