#!/usr/bin/python3
"""Writes the small font files the font inventory tests open (tests/linux/fonts/*.ttf), and the weight-axis
JetBrains Mono faces kept beside the executable (fonts/JetBrainsMono[wght].ttf and its italic).

Run by hand (Debian's python3-fonttools, 4.38) from the repository root:

    /usr/bin/python3 tools/font-fixtures/generate.py

and commit the files it writes. The faces are made-up boxes; what matters is their names and metrics:

- LastResort.ttf: family "LastResort", every ASCII letter and U+1200 a box; a face of placeholder glyphs.
- QuarterXHeight.ttf: an x-height of a quarter of DejaVu Sans Mono's (read from the installed font), in an
  OS/2 table of version 4.
- NoMetrics.ttf: no x-height, no cap height (OS/2 version 1, no "x" or "H") and no line height.

Debian's fonts-jetbrains-mono ships only static instances; the program wants one face with a "wght" axis.
varLib interpolates it from the Thin, Regular and ExtraBold instances at 100, 400 and 800 (Regular the
default). It drops their hinting; maxp then claims instructions of size 1 so that FreeType takes the face
as hinted and does not auto-hint stems to whole pixels (which makes weights 200 and 400 draw alike).
The files stay under the Apache-2.0 licence of Debian's, copyright line included.
"""

import logging
import os
import sys

from fontTools import varLib
from fontTools.designspaceLib import AxisDescriptor, DesignSpaceDocument, SourceDescriptor
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

OUT = os.path.join("tests", "linux", "fonts")
BESIDE = "fonts"
DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
JETBRAINS = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-{}.ttf"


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


def weight_axis_face(path, styles, style_name):
    # Glyphs whose masters differ in outline structure keep the Regular's outline; varLib names each.
    logging.getLogger("fontTools.varLib").setLevel(logging.ERROR)
    doc = DesignSpaceDocument()
    axis = AxisDescriptor()
    axis.tag, axis.name = "wght", "Weight"
    axis.minimum, axis.default, axis.maximum = 100, 400, 800
    doc.addAxis(axis)
    for weight, style in zip((100, 400, 800), styles):
        source = SourceDescriptor()
        source.path = JETBRAINS.format(style)
        source.location = {"Weight": weight}
        if weight == 400:
            source.copyInfo = source.copyLib = source.copyGroups = source.copyFeatures = True
        doc.addSource(source)
    font, _, _ = varLib.build(doc, exclude=["STAT"])
    font["maxp"].maxSizeOfInstructions = 1
    name = font["name"]
    copyright = name.getDebugName(0)
    for record in list(name.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17):
            name.removeNames(nameID=record.nameID)
    family = "JetBrains Mono"
    postscript = "JetBrainsMono-" + style_name.replace(" ", "")
    name.setName(family, 1, 3, 1, 0x409)
    name.setName(style_name, 2, 3, 1, 0x409)
    name.setName(postscript + "-wght", 3, 3, 1, 0x409)
    name.setName(family + " " + style_name, 4, 3, 1, 0x409)
    name.setName(postscript, 6, 3, 1, 0x409)
    if copyright:
        name.setName(copyright, 0, 3, 1, 0x409)
    font.save(path)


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

    os.makedirs(BESIDE, exist_ok=True)
    weight_axis_face(os.path.join(BESIDE, "JetBrainsMono[wght].ttf"), ("Thin", "Regular", "ExtraBold"), "Regular")
    weight_axis_face(os.path.join(BESIDE, "JetBrainsMono-Italic[wght].ttf"),
                     ("ThinItalic", "Italic", "ExtraBoldItalic"), "Italic")


main()
