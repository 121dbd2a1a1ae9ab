#!/usr/bin/env python3
"""Generates Source/rendering/BoxDrawingTables.cpp: the tables of procedurally drawn characters.

Run by hand from anywhere:  python3 tools/box-drawing/generate.py
The output is committed; the build never runs this script. It needs only Python 3.11 or later, whose
`unicodedata` (Unicode 14.0) names the characters that the checks below read.

Where the Unicode character names describe a shape, the tables are derived from or checked against them:
the arms of U+2500 to U+257F are read from the names, the quadrant and sextant masks are checked against
their names, every wedge mask is checked against the diagonal its name gives, and the legacy diagonals
against the points their names list. The octants (Unicode 16.0) are newer than the module's data; their
masks follow from the rule that they take every 8-bit mask that no earlier character draws.
"""

import os
import sys
import unicodedata
from fractions import Fraction as Fr

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, '..', '..', 'Source', 'rendering', 'BoxDrawingTables.cpp'))


def fail(message):
    sys.exit('generate: ' + message)


# ---- box drawing: arms from the character names ----

# Drawn by other rules: dashed lines, rounded corners and diagonals.
DRAWN_BY_OTHER_RULES = set(range(0x2504, 0x250C)) | set(range(0x254C, 0x2550)) | set(range(0x256D, 0x2574))

DIRECTIONS = {'UP': 'u', 'DOWN': 'd', 'LEFT': 'l', 'RIGHT': 'r', 'VERTICAL': 'ud', 'HORIZONTAL': 'lr'}
WEIGHTS = {'LIGHT': 'l', 'SINGLE': 'l', 'HEAVY': 'h', 'DOUBLE': 'd'}


def box_arms(cp):
    """The four weight letters (up, down, left, right) that a box-drawing name describes."""
    name = unicodedata.name(chr(cp))
    if not name.startswith('BOX DRAWINGS '):
        fail(f'U+{cp:04X} is not a box-drawing character')
    arms = {}
    weight = None
    for part in name[len('BOX DRAWINGS '):].split(' AND '):
        words = part.split()
        weights = [WEIGHTS[w] for w in words if w in WEIGHTS]
        directions = ''.join(DIRECTIONS[w] for w in words if w in DIRECTIONS)
        if len(weights) > 1 or not directions or len(weights) + sum(w in DIRECTIONS for w in words) != len(words):
            fail(f'cannot read the arms of U+{cp:04X} {name}')
        if weights:
            weight = weights[0]
        if weight is None:
            fail(f'no weight in U+{cp:04X} {name}')
        for d in directions:
            arms[d] = weight
    return ''.join(arms.get(d, '-') for d in 'udlr')


def box_edges():
    rows = []
    for cp in range(0x2500, 0x2580):
        rows.append('----' if cp in DRAWN_BY_OTHER_RULES else box_arms(cp))
    if sum(r != '----' for r in rows) != 128 - len(DRAWN_BY_OTHER_RULES):
        fail('a box-drawing character without arms')
    return rows


# ---- mosaics ----

# Octant masks (2 × 4, bit 2 × row + column) that block elements, quadrants and sextant-like characters
# already draw; the octants take every other mask from 3 to 254.
OCTANT_TAKEN = {3, 5, 10, 15, 20, 40, 63, 64, 80, 85, 90, 95, 128, 160, 165, 170, 175, 192, 240, 245, 250, 252}


def octant_masks():
    masks = [m for m in range(3, 255) if m not in OCTANT_TAKEN]
    if len(masks) != 230 or masks[0] != 4 or masks[-1] != 254:
        fail('octant masks')
    return masks


def sextant_masks():
    masks = []
    for cp in range(0x1FB00, 0x1FB3C):
        m = cp - 0x1FAFF
        if cp >= 0x1FB14:
            m += 1
        if m >= 42:
            m += 1
        name = unicodedata.name(chr(cp))
        digits = name.removeprefix('BLOCK SEXTANT-')
        if sum(1 << (int(d) - 1) for d in digits) != m:
            fail(f'sextant U+{cp:04X} {name} is not mask {m}')
        masks.append(m)
    if sorted(masks) != [m for m in range(1, 63) if m not in (21, 42)]:
        fail('sextant masks')
    return masks


QUADRANT_BITS = {'UPPER LEFT': 1, 'UPPER RIGHT': 2, 'LOWER LEFT': 4, 'LOWER RIGHT': 8}


def quadrant_masks():
    masks = [4, 8, 1, 13, 9, 7, 11, 2, 6, 14]
    for i, m in enumerate(masks):
        name = unicodedata.name(chr(0x2596 + i))
        named = sum(QUADRANT_BITS[q] for q in name.removeprefix('QUADRANT ').split(' AND '))
        if named != m:
            fail(f'quadrant U+{0x2596 + i:04X} {name} is not mask {m}')
    return masks


# ---- wedges ----

# Sample masks of U+1FB3C to U+1FB67: 4 rows (y 0, 1/3, 2/3, 1) of 3 samples (x 0, 1/2, 1), top first.
WEDGE_MASKS = [
    '...|...|#..|##.', '...|...|#..|###', '...|#..|#..|##.', '...|#..|##.|###', '#..|#..|##.|##.',
    '.##|###|###|###', '..#|###|###|###', '.##|.##|###|###', '..#|.##|###|###', '.##|.##|.##|###',
    '...|..#|###|###', '...|...|..#|.##', '...|...|..#|###', '...|..#|..#|.##', '...|..#|.##|###',
    '..#|..#|.##|.##', '##.|###|###|###', '#..|###|###|###', '##.|##.|###|###', '#..|##.|###|###',
    '##.|##.|##.|###', '...|#..|###|###', '###|###|###|.##', '###|###|###|..#', '###|###|.##|.##',
    '###|###|.##|..#', '###|.##|.##|.##', '##.|#..|...|...', '###|#..|...|...', '##.|#..|#..|...',
    '###|##.|#..|...', '##.|##.|#..|#..', '###|###|#..|...', '###|###|###|##.', '###|###|###|#..',
    '###|###|##.|##.', '###|###|##.|#..', '###|##.|##.|##.', '.##|..#|...|...', '###|..#|...|...',
    '.##|..#|..#|...', '###|.##|..#|...', '.##|.##|..#|..#', '###|###|..#|...',
]

H, T3, TT3 = Fr(1, 2), Fr(1, 3), Fr(2, 3)


def wedge_bits(text):
    rows = text.split('|')
    if len(rows) != 4 or any(len(r) != 3 or set(r) - set('#.') for r in rows):
        fail(f'bad wedge mask {text}')
    return sum(1 << (3 * r + c) for r in range(4) for c in range(3) if rows[r][c] == '#')


def wedge_outline(bits):
    """The outline points of a sample mask, walked down the left edge, along the bottom, up the right edge
    and back along the top; a point between two set neighbours on a straight edge is left out."""
    s = lambda r, c: bool(bits >> (3 * r + c) & 1)
    points = []
    if s(0, 0): points.append((0, 0))
    if s(1, 0) and not (s(0, 0) and s(2, 0)): points.append((0, T3))
    if s(2, 0) and not (s(1, 0) and s(3, 0)): points.append((0, TT3))
    if s(3, 0): points.append((0, 1))
    if s(3, 1) and not (s(3, 0) and s(3, 2)): points.append((H, 1))
    if s(3, 2): points.append((1, 1))
    if s(2, 2) and not (s(3, 2) and s(1, 2)): points.append((1, TT3))
    if s(1, 2) and not (s(2, 2) and s(0, 2)): points.append((1, T3))
    if s(0, 2): points.append((1, 0))
    if s(0, 1) and not (s(0, 0) and s(0, 2)): points.append((H, 0))
    return points


NAMED_POINTS = {
    'UPPER LEFT': (0, 0), 'UPPER CENTRE': (H, 0), 'UPPER RIGHT': (1, 0),
    'UPPER MIDDLE LEFT': (0, T3), 'UPPER MIDDLE RIGHT': (1, T3),
    'LOWER MIDDLE LEFT': (0, TT3), 'LOWER MIDDLE RIGHT': (1, TT3),
    'LOWER LEFT': (0, 1), 'LOWER CENTRE': (H, 1), 'LOWER RIGHT': (1, 1),
    'MIDDLE LEFT': (0, H), 'MIDDLE RIGHT': (1, H),
}
CORNERS = [(0, 0), (0, 1), (1, 1), (1, 0)]


def check_wedge(cp, bits):
    """The outline must be the diagonal's two ends plus the cell corners on the named block's side."""
    name = unicodedata.name(chr(cp))
    block, _, diagonal = name.partition(' BLOCK DIAGONAL ')
    start, _, end = diagonal.partition(' TO ')
    a, b = NAMED_POINTS[start], NAMED_POINTS[end]
    side = lambda p: (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])
    corner = NAMED_POINTS[block]
    expected = {a, b} | {c for c in CORNERS if side(c) * side(corner) > 0}
    if set(wedge_outline(bits)) != expected:
        fail(f'wedge U+{cp:04X} {name}: outline {wedge_outline(bits)}')


def wedge_masks():
    masks = [wedge_bits(t) for t in WEDGE_MASKS]
    if len(masks) != 0x1FB68 - 0x1FB3C:
        fail('wedge count')
    for i, bits in enumerate(masks):
        check_wedge(0x1FB3C + i, bits)
    return masks


# ---- primitive lists ----

def rect(x0, y0, x1, y1):
    return ('rectangle', (x0, y0, x1, y1, 0, 0), 1, 'normal')


def shade(x0, y0, x1, y1, density=H, polarity='normal'):
    return ('shade', (x0, y0, x1, y1, 0, 0), density, polarity)


def tri(x0, y0, x1, y1, x2, y2, alpha=1):
    return ('triangle', (x0, y0, x1, y1, x2, y2), alpha, 'normal')


def line(x0, y0, x1, y1):
    return ('line', (x0, y0, x1, y1, 0, 0), 1, 'normal')


def hline(y):
    return ('edgeLine:horizontal', (0, y, 1, 0, 0, 0), 1, 'normal')


def vline(x):
    return ('edgeLine:vertical', (x, 0, 0, 1, 0, 0), 1, 'normal')


def eighth(n):
    return Fr(n, 8)


UL, UR, LL, LR = rect(0, 0, H, H), rect(H, 0, 1, H), rect(0, H, H, 1), rect(H, H, 1, 1)
LEFT_HALF, UPPER_HALF, LOWER_HALF = rect(0, 0, H, 1), rect(0, 0, 1, H), rect(0, H, 1, 1)
LEFT_8, RIGHT_8 = rect(0, 0, eighth(1), 1), rect(eighth(7), 0, 1, 1)
TOP_8, BOTTOM_8 = rect(0, 0, 1, eighth(1)), rect(0, eighth(7), 1, 1)
WHOLE = (0, 0, 1, 1)


def scan_lines():
    return [[vline(0)], [vline(1)], [hline(0)], [hline(Fr(1, 4))], [hline(Fr(3, 4))], [hline(1)]]


def block_elements():
    out = [[rect(0, 0, 1, H)]]
    out += [[rect(0, 1 - eighth(n), 1, 1)] for n in range(1, 8)]
    out += [[rect(*WHOLE)]]
    out += [[rect(0, 0, eighth(n), 1)] for n in range(7, 0, -1)]
    out += [[rect(H, 0, 1, 1)]]
    out += [[shade(*WHOLE, Fr(d, 4))] for d in (1, 2, 3)]
    out += [[TOP_8], [RIGHT_8]]
    out += [[LL], [LR], [UL], [LEFT_HALF, LR], [UL, LR], [UPPER_HALF, LL], [UPPER_HALF, LR], [UR], [UR, LL],
            [UR, LOWER_HALF]]
    return out


def black_triangles():
    return [[tri(1, 0, 1, 1, 0, 1)], [tri(0, 0, 1, 1, 0, 1)], [tri(0, 0, 1, 0, 0, 1)], [tri(0, 0, 1, 0, 1, 1)]]


Q1, Q3 = Fr(1, 4), Fr(3, 4)
A, B = '0.866', '0.134'  # kept as these decimals


def powerline():
    return [
        [tri(0, 0, 1, H, 0, 1)],
        [line(0, 0, 1, H), line(1, H, 0, 1)],
        [tri(1, 0, 0, H, 1, 1)],
        [line(1, 0, 0, H), line(0, H, 1, 1)],
        [tri(0, 0, A, Q1, 0, H), tri(0, H, A, Q1, 1, H), tri(0, H, 1, H, A, Q3), tri(0, H, A, Q3, 0, 1)],
        [line(0, 0, A, Q1), line(A, Q1, 1, H), line(1, H, A, Q3), line(A, Q3, 0, 1)],
        [tri(1, 0, B, Q1, 1, H), tri(1, H, B, Q1, 0, H), tri(1, H, 0, H, B, Q3), tri(1, H, B, Q3, 1, 1)],
        [line(1, 0, B, Q1), line(B, Q1, 0, H), line(0, H, B, Q3), line(B, Q3, 1, 1)],
        [tri(0, 0, 0, 1, 1, 1)],
        [line(0, 0, 1, 1)],
        [tri(1, 0, 1, 1, 0, 1)],
        [line(1, 0, 0, 1)],
        [tri(0, 0, 1, 0, 0, 1)],
        [line(1, 0, 0, 1)],
        [tri(0, 0, 1, 0, 1, 1)],
        [line(0, 0, 1, 1)],
    ]


def wedge_triangles():
    C = (H, H)
    return [
        [tri(0, 0, 1, 0, *C), tri(1, 0, 1, 1, *C), tri(1, 1, 0, 1, *C)],
        [tri(0, 0, *C, 0, 1), tri(0, 1, *C, 1, 1), tri(1, 1, *C, 1, 0)],
        [tri(0, 0, 1, 0, *C), tri(0, 0, *C, 0, 1), tri(0, 1, *C, 1, 1)],
        [tri(0, 0, 1, 0, *C), tri(0, 0, *C, 0, 1), tri(1, 0, 1, 1, *C)],
        [tri(0, 0, *C, 0, 1)],
        [tri(0, 0, 1, 0, *C)],
        [tri(1, 0, *C, 1, 1)],
        [tri(0, 1, *C, 1, 1)],
    ]


def legacy_blocks():
    out = [[rect(eighth(n), 0, eighth(n + 1), 1)] for n in range(1, 7)]
    out += [[rect(0, eighth(n), 1, eighth(n + 1))] for n in range(1, 7)]
    out += [[LEFT_8, BOTTOM_8], [LEFT_8, TOP_8], [RIGHT_8, TOP_8], [RIGHT_8, BOTTOM_8], [TOP_8, BOTTOM_8]]
    out += [[rect(0, eighth(r), 1, eighth(r + 1)) for r in (0, 2, 4, 7)]]
    out += [[rect(0, 0, 1, h)] for h in (Fr(1, 4), Fr(3, 8), Fr(5, 8), Fr(3, 4), Fr(7, 8))]
    out += [[rect(x, 0, 1, 1)] for x in (Fr(3, 4), Fr(5, 8), Fr(3, 8), Fr(1, 4), Fr(1, 8))]
    return out


def legacy_blocks_thirds():
    return [[rect(0, 0, TT3, 1)], [rect(0, 0, T3, 1)]]


def legacy_blocks_centred():
    return [[rect(Q1, 0, Q3, H)], [rect(Q1, H, Q3, 1)], [rect(0, Q1, H, Q3)], [rect(H, Q1, 1, Q3)]]


def legacy_shades():
    inv = 'inverse'
    return [
        [shade(0, 0, H, 1)],
        [shade(H, 0, 1, 1)],
        [shade(0, 0, 1, H)],
        [shade(0, H, 1, 1)],
        [shade(*WHOLE, H, inv)],
        [UPPER_HALF, shade(0, H, 1, 1, H, inv)],
        [shade(0, 0, 1, H, H, inv), LOWER_HALF],
        [],
        [shade(0, 0, H, 1, H, inv), rect(H, 0, 1, 1)],
        [shade(*WHOLE)],
        [shade(*WHOLE, H, inv)],
        [rect(0, Q1, 1, H), rect(0, Q3, 1, 1)],
        [],
        [],
        [tri(0, 0, 1, 0, H, H), tri(0, 1, 1, 1, H, H)],
        [tri(0, 0, 0, 1, H, H), tri(1, 0, 1, 1, H, H)],
        [tri(0, 0, 1, 0, 0, 1, H)],
        [tri(0, 0, 1, 0, 1, 1, H)],
        [tri(1, 0, 1, 1, 0, 1, H)],
        [tri(0, 0, 1, 1, 0, 1, H)],
    ]


def polyline(*points):
    return [line(*points[i], *points[i + 1]) for i in range(len(points) - 1)]


UC, ML, MR, LC = (H, 0), (0, H), (1, H), (H, 1)


def legacy_diagonals():
    """U+1FBA0 to U+1FBAE; U+1FBAF (a horizontal line with a short vertical stroke) is drawn by code."""
    out = [
        polyline(UC, ML), polyline(UC, MR), polyline(ML, LC), polyline(MR, LC),
        polyline(UC, ML, LC), polyline(UC, MR, LC), polyline(ML, LC, MR), polyline(ML, UC, MR),
        polyline(UC, ML) + polyline(MR, LC), polyline(UC, MR) + polyline(ML, LC),
        polyline(UC, MR, LC, ML), polyline(UC, ML, LC, MR), polyline(ML, UC, MR, LC), polyline(MR, UC, ML, LC),
        polyline(UC, MR, LC, ML, UC),
    ]
    for i, lines in enumerate(out):
        cp = 0x1FBA0 + i
        name = unicodedata.name(chr(cp)).removeprefix('BOX DRAWINGS LIGHT DIAGONAL ')
        if name == 'DIAMOND':
            named = polyline(UC, MR, LC, ML, UC)
        else:
            named = []
            for part in name.split(' AND '):
                named += polyline(*(NAMED_POINTS[p] for p in part.split(' TO ')))
        if named != lines:
            fail(f'legacy diagonal U+{cp:04X} does not follow its name')
    return out + [[]]


def legacy_diagonals_wide():
    """U+1FBD0 to U+1FBDF: diagonals across the whole cell."""
    return [
        polyline((1, H), (0, 1)), polyline((1, 0), (0, H)), polyline((0, 0), (1, H)), polyline((0, H), (1, 1)),
        polyline((0, 0), (H, 1)), polyline((H, 0), (1, 1)), polyline((1, 0), (H, 1)), polyline((H, 0), (0, 1)),
        polyline((0, 0), (H, H), (1, 0)), polyline((1, 0), (H, H), (1, 1)), polyline((0, 1), (H, H), (1, 1)),
        polyline((0, 0), (H, H), (0, 1)), polyline((0, 0), (H, 1), (1, 0)), polyline((1, 0), (0, H), (1, 1)),
        polyline((0, 1), (H, 0), (1, 1)), polyline((0, 0), (1, H), (0, 1)),
    ]


RANGES = [
    (0x23B8, scan_lines),
    (0x2580, block_elements),
    (0x25E2, black_triangles),
    (0xE0B0, powerline),
    (0x1FB68, wedge_triangles),
    (0x1FB70, legacy_blocks),
    (0x1FB8C, legacy_shades),
    (0x1FBA0, legacy_diagonals),
    (0x1FBCE, legacy_blocks_thirds),
    (0x1FBD0, legacy_diagonals_wide),
    (0x1FBE4, legacy_blocks_centred),
]

# ---- analytic shapes: kind, p0, p1, p2, thickness ----

S24 = Fr(1, 24)
ANALYTIC = [
    (0x25E2, 'triangle', (1, 0), (1, 1), (0, 1), 0),
    (0x25E3, 'triangle', (0, 0), (0, 1), (1, 1), 0),
    (0x25E4, 'triangle', (0, 0), (1, 0), (0, 1), 0),
    (0x25E5, 'triangle', (0, 0), (1, 0), (1, 1), 0),
    (0xE0B0, 'triangle', (0, 0), (1, H), (0, 1), 0),
    (0xE0B1, 'chevron', (0, 0), (1, H), (0, 1), S24),
    (0xE0B2, 'triangle', (1, 0), (0, H), (1, 1), 0),
    (0xE0B3, 'chevron', (1, 0), (0, H), (1, 1), S24),
    (0xE0B4, 'halfEllipse', (0, H), (1, H), (1, 0), 0),
    (0xE0B5, 'halfRing', (0, H), (1, H), (1, S24), 0),
    (0xE0B6, 'halfEllipse', (1, H), (1, H), (-1, 0), 0),
    (0xE0B7, 'halfRing', (1, H), (1, H), (-1, S24), 0),
    (0xE0B8, 'triangle', (0, 0), (0, 1), (1, 1), 0),
    (0xE0B9, 'edge', (0, 0), (1, 1), (0, 1), S24),
    (0xE0BA, 'triangle', (1, 0), (1, 1), (0, 1), 0),
    (0xE0BB, 'edge', (1, 0), (0, 1), (1, 1), S24),
    (0xE0BC, 'triangle', (0, 0), (1, 0), (0, 1), 0),
    (0xE0BD, 'edge', (1, 0), (0, 1), (0, 0), S24),
    (0xE0BE, 'triangle', (0, 0), (1, 0), (1, 1), 0),
    (0xE0BF, 'edge', (0, 0), (1, 1), (1, 0), S24),
]


# ---- output ----

def number(v):
    """A fraction as C++: whole numbers plainly, others as F(n, d), the nearest float of n / d."""
    if isinstance(v, str):
        return v + 'f'
    v = Fr(v)
    if v.denominator == 1:
        return str(v.numerator)
    return f'F({v.numerator}, {v.denominator})'


def primitive(p):
    kind, points, alpha, polarity = p
    kind, _, orientation = kind.partition(':')
    side = {'': 'Side::up', 'vertical': 'verticalLine', 'horizontal': 'horizontalLine'}[orientation]
    pts = ', '.join(number(v) for v in points)
    return (f'{{PrimitiveKind::{kind}, {side}, ShadePolarity::{polarity}, {number(alpha)}, {{{pts}}}}}')


def wrap(items, indent='    ', width=116):
    lines, current = [], indent
    for item in items:
        piece = item + ','
        if len(current) + len(piece) + 1 > width and current.strip():
            lines.append(current.rstrip())
            current = indent
        current += piece + ' '
    if current.strip():
        lines.append(current.rstrip())
    return '\n'.join(lines)


def main():
    edges = box_edges()
    octants = octant_masks()
    sextants = sextant_masks()
    quadrants = quadrant_masks()
    wedges = wedge_masks()

    pool, runs, ranges = [], [], []
    for first, make in RANGES:
        lists = make()
        ranges.append((first, first + len(lists) - 1, len(runs)))
        for i, prims in enumerate(lists):
            if len(prims) > 12:
                fail(f'U+{first + i:04X} has more than 12 primitives')
            runs.append((len(pool), len(prims), first + i))
            pool += [(first + i, p) for p in prims]
    for a, b in zip(ranges, ranges[1:]):
        if a[1] >= b[0]:
            fail('ranges overlap')

    out = []
    w = out.append
    w('// Generated by tools/box-drawing/generate.py; edit the generator, not this file.')
    w('// The tables keep the generator\'s layout, one row of the source data a line.')
    w('// clang-format off')
    w('')
    w('#include "rendering/BoxDrawingTables.h"')
    w('')
    w('namespace Halcyrune::Rendering::BoxDrawing::Tables {')
    w('namespace {')
    w('')
    w('// Four letters for up, down, left and right: - none, l light, h heavy, d double.')
    w('constexpr Edges E(const char (&arms)[5])')
    w('{')
    w('    std::uint32_t packed = 0;')
    w('    for (int i = 0; i < 4; ++i) {')
    w("        const std::uint32_t weight = arms[i] == 'l' ? 1 : arms[i] == 'h' ? 2 : arms[i] == 'd' ? 3 : 0;")
    w('        packed |= weight << (8 * i);')
    w('    }')
    w('    return {packed};')
    w('}')
    w('')
    w('// Rows top to bottom, "#" where the shape covers the sample point.')
    w('constexpr std::uint16_t W(const char (&rows)[16])')
    w('{')
    w('    std::uint16_t bits = 0;')
    w('    for (int row = 0; row < 4; ++row)')
    w('        for (int column = 0; column < 3; ++column)')
    w("            if (rows[4 * row + column] == '#')")
    w('                bits |= std::uint16_t(1u << (3 * row + column));')
    w('    return bits;')
    w('}')
    w('')
    w('// The nearest float of n / d.')
    w('constexpr float F(int n, int d) { return float(n) / float(d); }')
    w('')
    w('} // namespace')
    w('')
    w('constinit const std::array<Edges, 128> boxEdgeTable {{')
    for row in range(0, 128, 8):
        items = ', '.join(f'E("{e}")' for e in edges[row:row + 8])
        w(f'    {items}, // U+{0x2500 + row:04X}')
    w('}};')
    w('')
    w('constinit const std::array<std::uint8_t, 230> octantMasks {{')
    w(wrap([str(m) for m in octants]))
    w('}};')
    w('')
    w('constinit const std::array<std::uint8_t, 60> sextantMasks {{')
    w(wrap([str(m) for m in sextants]))
    w('}};')
    w('')
    w('constinit const std::array<std::uint8_t, 10> quadrantMasks {{' + ', '.join(map(str, quadrants)) + '}};')
    w('')
    w('constinit const std::array<std::uint16_t, 44> wedgeSampleMasks {{')
    for i in range(0, 44, 4):
        items = ', '.join(f'W("{t}")' for t in WEDGE_MASKS[i:i + 4])
        w(f'    {items}, // U+{0x1FB3C + i:04X}')
    w('}};')
    w('')
    w('namespace {')
    w('')
    w('constexpr TablePrimitive pool[] = {')
    for cp, p in pool:
        w(f'    {primitive(p)}, // U+{cp:04X}')
    w('};')
    w('')
    w('constexpr PrimitiveRun runs[] = {')
    w(wrap([f'{{{first}, {count}}}' for first, count, _ in runs]))
    w('};')
    w('')
    w('constexpr PrimitiveRange ranges[] = {')
    for first, last, run in ranges:
        w(f'    {{0x{first:04X}, 0x{last:04X}, {run}}},')
    w('};')
    w('')
    w('constexpr bool rangesInOrder()')
    w('{')
    w('    for (std::size_t i = 0; i < std::size(ranges); ++i) {')
    w('        if (ranges[i].last < ranges[i].first)')
    w('            return false;')
    w('        if (i > 0 && ranges[i].first <= ranges[i - 1].last)')
    w('            return false;')
    w('        if (ranges[i].firstRun + (ranges[i].last - ranges[i].first) >= std::size(runs))')
    w('            return false;')
    w('    }')
    w('    for (const PrimitiveRun& run : runs)')
    w('        if (run.first + run.count > std::size(pool) || run.count > maxPrimitives)')
    w('            return false;')
    w('    return true;')
    w('}')
    w('static_assert(rangesInOrder(), "primitive ranges must be sorted, disjoint and inside the pool");')
    w('')
    w('using K = ShapeKind;')
    w('constexpr AnalyticShapeEntry shapes[] = {')
    for cp, kind, p0, p1, p2, thick in ANALYTIC:
        pts = ', '.join(f'{{{number(p[0])}, {number(p[1])}}}' for p in (p0, p1, p2))
        w(f'    {{0x{cp:04X}, {{K::{kind}, {pts}, {number(thick)}, 0}}}},')
    w('};')
    w('')
    w('constexpr bool shapesInOrder()')
    w('{')
    w('    for (std::size_t i = 1; i < std::size(shapes); ++i)')
    w('        if (shapes[i].codePoint <= shapes[i - 1].codePoint)')
    w('            return false;')
    w('    return true;')
    w('}')
    w('static_assert(shapesInOrder(), "analytic shapes must be sorted by code point");')
    w('')
    w('} // namespace')
    w('')
    w('constinit const std::span<const PrimitiveRange> primitiveRanges {ranges};')
    w('constinit const std::span<const PrimitiveRun> primitiveRuns {runs};')
    w('constinit const std::span<const TablePrimitive> primitivePool {pool};')
    w('constinit const std::span<const AnalyticShapeEntry> analyticShapes {shapes};')
    w('')
    w('} // namespace Halcyrune::Rendering::BoxDrawing::Tables')
    with open(OUT, 'w') as f:
        f.write('\n'.join(out) + '\n')
    print(f'wrote {OUT}: {len(pool)} primitives in {len(runs)} runs')


if __name__ == '__main__':
    main()
