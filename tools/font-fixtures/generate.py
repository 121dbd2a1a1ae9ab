#!/usr/bin/python3
"""Writes the small font files the font inventory tests open: tests/linux/fonts/*.ttf.

Run by hand (Debian's python3-fonttools, 4.38) from the repository root:

    /usr/bin/python3 tools/font-fixtures/generate.py

and commit the files it writes. The faces are made-up boxes; what matters is their names and metrics:

- LastResort.ttf: family "LastResort", every ASCII letter and U+1200 a box; a face of placeholder glyphs.
- QuarterXHeight.ttf: an x-height of a quarter of DejaVu Sans Mono's (read from the installed font), in an
  OS/2 table of version 4.
- NoMetrics.ttf: no x-height, no cap height (OS/2 version 1, no "x" or "H") and no line height.
"""

import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

OUT = os.path.join("tests", "linux", "fonts")
DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


def box(width, height):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((50, height))
    pen.lineTo((width - 50, height))
    pen.lineTo((width - 50, 0))
    pen.closePath()
    return pen.glyph()


def build(path, family, units_per_em, letters, os2, ascent, descent):
    names = [".notdef"] + ["g%04X" % ord(c) for c in letters]
    builder = FontBuilder(units_per_em, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({ord(c): "g%04X" % ord(c) for c in letters})
    width = units_per_em // 2
    glyphs = {".notdef": box(width, units_per_em // 2)}
    for c in letters:
        glyphs["g%04X" % ord(c)] = box(width, units_per_em // 2)
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (width, 50) for name in names})
    builder.setupHorizontalHeader(ascent=ascent, descent=-descent, lineGap=0)
    builder.setupNameTable({"familyName": family, "styleName": "Regular"})
    builder.setupOS2(**os2)
    builder.setupPost()
    builder.save(path)


def main():
    if not os.path.isdir(OUT):
        sys.exit("run from the repository root")
    dejavu = TTFont(DEJAVU_MONO)
    glyph = dejavu["glyf"][dejavu.getBestCmap()[ord("x")]]
    x_height_em = glyph.yMax / dejavu["head"].unitsPerEm

    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    build(os.path.join(OUT, "LastResort.ttf"), "LastResort", 1000, letters + "\u1200",
          {"version": 4, "sxHeight": 500, "sCapHeight": 700, "sTypoAscender": 800, "sTypoDescender": -200,
           "usWinAscent": 800, "usWinDescent": 200}, 800, 200)
    build(os.path.join(OUT, "QuarterXHeight.ttf"), "Halcyrune Quarter X", 2048, letters,
          {"version": 4, "sxHeight": round(x_height_em * 2048 / 4), "sCapHeight": 0, "sTypoAscender": 1600,
           "sTypoDescender": -448, "usWinAscent": 1600, "usWinDescent": 448}, 1600, 448)
    build(os.path.join(OUT, "NoMetrics.ttf"), "Halcyrune No Metrics", 1000, "ABCDEFG",
          {"version": 1, "sTypoAscender": 0, "sTypoDescender": 0, "sTypoLineGap": 0, "usWinAscent": 0,
           "usWinDescent": 0}, 0, 0)


main()
