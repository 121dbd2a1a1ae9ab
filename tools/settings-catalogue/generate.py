#!/usr/bin/env python3
"""Generates the settings catalogue of config.toml from settings.txt.

Writes Source/preferences/Key.h (the Key enumeration) and Source/preferences/CatalogueTables.cpp
(write descriptors, placement tables, schema ranges, sentinel defaults and vocabularies).
Every setting is checked against the members of Source/preferences/Values.h: each needs a member
named after its section and key, of the type its kind asks for.

Run by hand after editing settings.txt:  python3 tools/settings-catalogue/generate.py
"""

import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SOURCE = ROOT / "Source" / "preferences"

KINDS = {"bool": "Bool", "integer": "Integer", "double": "Double", "term": "Term", "string": "String",
         "switch": "Switch"}
STORED_TYPE = {"bool": "bool", "integer": "std::int32_t", "double": "double", "term": "std::string",
               "string": "std::string"}

# Keys 76-80 are written before 72-75, so that the selection and terminal words group together.
DESCRIPTOR_ORDER_MOVED = (list(range(76, 81)), list(range(72, 76)))


def fail(message):
    sys.exit("generate.py: " + message)


def camel(words, upper_first):
    parts = [p for p in re.split(r"_", words) if p]
    text = "".join(p[:1].upper() + p[1:] for p in parts)
    return text if upper_first else text[:1].lower() + text[1:]


def member_name(section, key):
    return camel(section, False) + camel(key, True)


def key_name(section, key):
    return camel(section, True) + camel(key, True)


def read_data():
    settings, ranges, vocabularies = [], [], {}
    block, current = "settings", None
    for number, raw in enumerate((HERE / "settings.txt").read_text().splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        header = re.fullmatch(r"\[(ranges|vocabulary (\w+))\]", line)
        if header:
            block = "ranges" if header.group(1) == "ranges" else "vocabulary"
            if block == "vocabulary":
                current = header.group(2)
                vocabularies[current] = []
            continue
        if block == "settings":
            fields = line.split()
            index, section, key, kind = fields[:4]
            if kind not in KINDS:
                fail(f"line {number}: unknown kind {kind}")
            row = {"index": None if index == "-" else int(index), "section": section, "key": key, "kind": kind,
                   "clamp": None, "sentinel": False, "own": False, "vocabulary": None}
            for option in fields[4:]:
                if option.startswith("clamp="):
                    row["clamp"] = option[6:]
                elif option == "sentinel":
                    row["sentinel"] = True
                elif option == "own":
                    row["own"] = True
                elif option.startswith("vocabulary="):
                    row["vocabulary"] = option[11:]
                else:
                    fail(f"line {number}: unknown option {option}")
            if kind in ("integer", "double") and row["clamp"] is None and not row["own"]:
                fail(f"line {number}: a number needs clamp=")
            settings.append(row)
        elif block == "ranges":
            section, key, low, high, step, unit = line.split()
            ranges.append((section, key, float(low), float(high), float(step), "" if unit == "-" else unit))
        else:
            term, label = (part.strip() for part in line.split("=", 1))
            vocabularies[current].append((term, label))
    return settings, ranges, vocabularies


def check(settings, ranges, vocabularies):
    keyed = [s for s in settings if s["index"] is not None]
    if [s["index"] for s in keyed] != list(range(len(keyed))):
        fail("Keys must be numbered 0, 1, 2, … in order")
    names = [(s["section"], s["key"]) for s in settings]
    if len(set(names)) != len(names):
        fail("a setting is listed twice")
    for s in settings:
        if s["vocabulary"] and s["vocabulary"] not in vocabularies:
            fail(f"unknown vocabulary {s['vocabulary']}")
        if s["clamp"] == "schema" and not any(r[0] == s["section"] and r[1] == s["key"] for r in ranges):
            fail(f"{s['section']}.{s['key']} takes its bounds from a range row it does not have")

    members = {}
    for match in re.finditer(r"^\s*std::optional<([\w:]+)>\s+(\w+);", (SOURCE / "Values.h").read_text(), re.M):
        members[match.group(2)] = match.group(1)
    for s in settings:
        name = member_name(s["section"], s["key"])
        if name not in members:
            fail(f"Values has no member {name} for {s['section']}.{s['key']}")
        if not s["own"] and members[name] != STORED_TYPE[s["kind"]]:
            fail(f"Values::{name} is std::optional<{members[name]}>, the catalogue places {s['kind']}")


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_double(value):
    return repr(float(value))


def bounds(row):
    clamp = row["clamp"]
    if clamp == "none":
        return ("none", "none")
    if clamp == "schema":
        return ("schema", "schema")
    low, high = clamp.split("..")
    return (low, high)


def write_key_header(settings):
    keyed = [s for s in settings if s["index"] is not None]
    lines = [
        "// Generated by tools/settings-catalogue/generate.py from settings.txt; do not edit.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace Halcyrune::Preferences {",
        "",
        "// The settings that the program can report and rewrite one by one, named after section and key.",
        "enum class Key : std::int32_t {",
    ]
    for s in keyed:
        lines.append(f"    {key_name(s['section'], s['key'])} = {s['index']},")
    lines += [
        "};",
        "",
        f"inline constexpr std::size_t keyCount = {len(keyed)};",
        "",
        "} // namespace Halcyrune::Preferences",
        "",
    ]
    (SOURCE / "Key.h").write_text("\n".join(lines))


def write_tables(settings, ranges, vocabularies):
    keyed = [s for s in settings if s["index"] is not None]
    order = [s["index"] for s in keyed]
    moved, before = DESCRIPTOR_ORDER_MOVED
    start = order.index(before[0])
    order = order[:start] + moved + before + [i for i in order[start:] if i not in moved and i not in before]

    out = [
        "// Generated by tools/settings-catalogue/generate.py from settings.txt; do not edit.",
        '#include "preferences/Catalogue.h"',
        "",
        "#include <limits>",
        "",
        "namespace Halcyrune::Preferences {",
        "",
        "namespace {",
        "constexpr double maxDouble = std::numeric_limits<double>::max();",
        "constexpr double fromSchema = std::numeric_limits<double>::quiet_NaN();",
        "constexpr std::int32_t minInt = std::numeric_limits<std::int32_t>::min();",
        "constexpr std::int32_t maxInt = std::numeric_limits<std::int32_t>::max();",
        "} // namespace",
        "",
        "using Internal::boundFromSchema;",
        "",
    ]

    out.append(f"const std::array<WriteDescriptor, keyCount> writeDescriptors = {{{{")
    for index in order:
        s = keyed[index]
        out.append(f"    {{Key::{key_name(s['section'], s['key'])}, {cpp_string(s['section'])}, "
                   f"{cpp_string(s['key'])}, ValueKind::{KINDS[s['kind']]}}},")
    out += ["}};", ""]

    out.append(f"const std::array<Schema::Range, {len(ranges)}> Schema::ranges = {{{{")
    for section, key, low, high, step, unit in ranges:
        out.append(f"    {{{cpp_string(section)}, {cpp_string(key)}, {cpp_double(low)}, {cpp_double(high)}, "
                   f"{cpp_double(step)}, {cpp_string(unit)}}},")
    out += ["}};", ""]

    out.append("namespace Internal {")
    out.append("")
    for name, terms in vocabularies.items():
        out.append(f"const std::array<TermChoice, {len(terms)}> {name} = {{{{")
        for term, label in terms:
            out.append(f"    {{{cpp_string(term)}, {cpp_string(label)}}},")
        out += ["}};", ""]

    placed = [s for s in settings if not s["own"]]

    unbounded = {"integer": ("minInt", "maxInt"), "double": ("-maxDouble", "maxDouble")}
    from_schema = {"integer": "boundFromSchema", "double": "fromSchema"}
    tables = (("stringKeys", ("string", "term"), "KeyPlacement<std::string>"),
              ("boolKeys", ("bool",), "KeyPlacement<bool>"),
              ("intKeys", ("integer",), "IntKeyPlacement"),
              ("doubleKeys", ("double",), "DoubleKeyPlacement"))
    for table, kinds, row_type in tables:
        rows = [s for s in placed if s["kind"] in kinds]
        out.append(f"const std::array<{row_type}, {len(rows)}> {table} = {{{{")
        for s in rows:
            fields = [cpp_string(s["section"]), cpp_string(s["key"]), "&Values::" + member_name(s["section"], s["key"])]
            if s["kind"] in unbounded:
                for side, bound in enumerate(bounds(s)):
                    fields.append({"none": unbounded[s["kind"]][side], "schema": from_schema[s["kind"]]}.get(bound, bound))
            out.append("    {" + ", ".join(fields) + "},")
        out += ["}};", ""]

    rows = [s for s in settings if s["sentinel"]]
    out.append(f"const std::array<SentinelDefault, {len(rows)}> sentinelDefaults = {{{{")
    for s in rows:
        out.append(f"    {{{cpp_string(s['section'])}, {cpp_string(s['key'])}, 0}},")
    out += ["}};", ""]
    out += ["} // namespace Internal", ""]

    out.append("std::span<TermChoice const> vocabularyFor(Key key)")
    out.append("{")
    out.append("    switch (key) {")
    for s in keyed:
        if s["vocabulary"]:
            out.append(f"    case Key::{key_name(s['section'], s['key'])}:")
            out.append(f"        return Internal::{s['vocabulary']};")
    out += ["    default:", "        return {};", "    }", "}", "", "} // namespace Halcyrune::Preferences", ""]
    (SOURCE / "CatalogueTables.cpp").write_text("\n".join(out))


def main():
    settings, ranges, vocabularies = read_data()
    check(settings, ranges, vocabularies)
    write_key_header(settings)
    write_tables(settings, ranges, vocabularies)


if __name__ == "__main__":
    main()
