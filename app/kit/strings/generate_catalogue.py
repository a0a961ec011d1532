#!/usr/bin/env python3
"""Builds the typed text accessors of L10n from the catalogue files.

Each catalogue file holds one key per line:

    key = "text"
    key(label, label: int) = "format"
    key(count: int, ...) = one "singular" other "plural"
    key(count: int) = every "one text for every count"

Arguments are texts unless marked ": int". Lines starting with "#" and blank lines are
skipped. The token @MAKER_DOMAIN@ stands for the maker's web-site domain.

The generator refuses a catalogue whose placeholders do not match the accessor: a text
with a "%", a placeholder of the wrong kind or number, an argument used twice or never,
single placeholders where several arguments need positions.
"""

import argparse
import re
import sys

LABELS = {"device", "file", "folder", "path", "name", "host", "address", "port", "outside",
          "inside", "time", "date", "version", "size", "width", "height", "speed", "total",
          "done", "list", "fingerprint", "count", "seconds"}
KEY = re.compile(r"[a-z0-9][A-Za-z0-9]*(\.[a-z0-9][A-Za-z0-9]*){1,4}")
STRING = r'"((?:[^"\\]|\\.)*)"'
LINE = re.compile(r"(?P<key>[^\s(=]+)(?:\((?P<args>[^)]*)\))?\s*=\s*(?P<rest>.*)")
PLACEHOLDER = re.compile(r"%(?:(\d+)\$)?(@|lld)")


class Refused(Exception):
    pass


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in '"\\':
                raise Refused(f"{where}: unknown escape in text")
            out.append(text[i + 1])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_args(listed, where):
    args = []
    if listed is None:
        return args
    for part in listed.split(","):
        m = re.fullmatch(r"\s*(\w+)\s*(?::\s*(int))?\s*", part)
        if not m:
            raise Refused(f"{where}: cannot read argument {part.strip()!r}")
        label, kind = m.group(1), "int" if m.group(2) else "text"
        if label not in LABELS:
            raise Refused(f"{where}: unknown argument label {label!r}")
        args.append((label, kind))
    return args


def check_placeholders(text, args, where):
    """Every argument appears exactly once with its own kind; nothing else carries a %."""
    found = []
    for m in PLACEHOLDER.finditer(text):
        found.append((int(m.group(1)) if m.group(1) else None, "int" if m.group(2) == "lld" else "text"))
    if text.count("%") != len(found):
        raise Refused(f"{where}: text holds a % that is not a placeholder")
    if len(found) != len(args):
        raise Refused(f"{where}: {len(found)} placeholders for {len(args)} arguments")
    if len(args) == 1:
        position, kind = found[0]
        if position is not None:
            raise Refused(f"{where}: a single argument takes a plain placeholder")
        found = [(1, kind)]
    elif any(position is None for position, _ in found):
        raise Refused(f"{where}: several arguments need positional placeholders")
    if sorted(position for position, _ in found) != list(range(1, len(args) + 1)):
        raise Refused(f"{where}: placeholder positions do not match the arguments")
    for position, kind in found:
        label, wanted = args[position - 1]
        if kind != wanted:
            words = {"int": "an integer", "text": "a text"}
            raise Refused(f"{where}: placeholder {position} is {words[kind]} but {label} is {words[wanted]}")


def parse_file(path, domain):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            m = LINE.fullmatch(line)
            if not m:
                raise Refused(f"{where}: cannot read the line")
            key = m.group("key")
            where = f"{where}: {key}"
            if not KEY.fullmatch(key) or not 8 <= len(key) <= 41:
                raise Refused(f"{where}: not a valid key")
            args = parse_args(m.group("args"), where)
            rest = m.group("rest").replace("@MAKER_DOMAIN@", domain)
            if (t := re.fullmatch(STRING, rest)):
                texts, kind = [unescape(t.group(1), where)], "format" if args else "text"
            elif (t := re.fullmatch(r"one\s+" + STRING + r"\s+other\s+" + STRING, rest)):
                texts, kind = [unescape(t.group(1), where), unescape(t.group(2), where)], "plural"
            elif (t := re.fullmatch(r"every\s+" + STRING, rest)):
                texts, kind = [unescape(t.group(1), where)], "count"
            else:
                raise Refused(f"{where}: cannot read the text")
            if kind in ("plural", "count") and (not args or args[0][1] != "int"):
                raise Refused(f"{where}: a count takes an integer as its first argument")
            for text in texts:
                check_placeholders(text, args, where)
            entries.append({"key": key, "args": args, "texts": texts, "kind": kind})
    return entries


def accessor_name(key):
    first, *rest = key.split(".")
    return first + "".join(p[0].upper() + p[1:] for p in rest)


def cxx_string(text):
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append(f"\\x{b:02x}\"\"")
    return '"' + "".join(out) + '"'


def signature(args):
    types = {"text": "std::string_view", "int": "std::int64_t"}
    return ", ".join(f"{types[kind]} {label}" for label, kind in args)


def write_outputs(entries, header, source, table):
    kinds = {"text": "Text", "format": "Format", "plural": "Plural", "count": "Count"}
    decls = []
    defs = []
    rows = []
    for i, e in enumerate(entries):
        name, args = accessor_name(e["key"]), e["args"]
        list_args = ", ".join(label for label, _ in args)
        if e["kind"] == "text":
            decls.append(f"  static std::string {name}();")
            defs.append(f"std::string L10n::{name}() {{ return catalogue::text(kEntries[{i}]); }}")
        else:
            decls.append(f"  static std::string {name}({signature(args)});")
            call = f"catalogue::fill(kEntries[{i}], {args[0][0]}, {{{list_args}}})" if e["kind"] != "format" \
                else f"catalogue::fill(kEntries[{i}], {{{list_args}}})"
            defs.append(f"std::string L10n::{name}({signature(args)}) {{ return {call}; }}")
        one = cxx_string(e["texts"][0])
        other = cxx_string(e["texts"][-1])
        arg_kinds = ", ".join("ArgumentKind::Integer" if k == "int" else "ArgumentKind::Text"
                              for _, k in args)
        rows.append(f"    {{{cxx_string(e['key'])}, EntryKind::{kinds[e['kind']]}, {one}, {other}, "
                    f"{len(args)}, {{{arg_kinds}}}}},")

    write_file(header, "#pragma once\n" + GENERATED +
               "#include <cstdint>\n#include <string>\n#include <string_view>\n#include <vector>\n\n"
               "namespace marn::kit::strings {\n\n"
               "// One accessor per catalogue key: a finished text in the current table's wording.\n"
               "struct L10n {\n"
               "  static const std::vector<std::string_view>& keys();\n\n",
               decls, "\n};\n\n}  // namespace marn::kit::strings\n")
    write_file(table, "#pragma once\n" + GENERATED +
               "#include <array>\n\n#include \"app/kit/strings/catalogue_entry.h\"\n\n"
               "namespace marn::kit::strings {\n\n"
               f"inline constexpr std::array<CatalogueEntry, {len(entries)}> kEntries{{{{\n",
               rows, "\n}};\n\n}  // namespace marn::kit::strings\n")
    write_file(source, GENERATED +
               "#include \"app/kit/strings/l10n.h\"\n\n"
               "#include \"app/kit/strings/catalogue_table.h\"\n\n"
               "namespace marn::kit::strings {\n\n"
               "const std::vector<std::string_view>& L10n::keys() {\n"
               "  static const std::vector<std::string_view> all = [] {\n"
               "    std::vector<std::string_view> keys;\n"
               "    keys.reserve(kEntries.size());\n"
               "    for (const auto& entry : kEntries) keys.push_back(entry.key);\n"
               "    return keys;\n"
               "  }();\n  return all;\n}\n\n",
               defs, "\n\n}  // namespace marn::kit::strings\n")


GENERATED = "// Generated from the catalogue files; do not edit.\n"


def write_file(path, head, lines, tail):
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + "\n".join(lines) + tail)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--maker-domain", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("catalogues", nargs="+")
    opts = parser.parse_args()
    try:
        if "%" in opts.maker_domain or '"' in opts.maker_domain:
            raise Refused("the maker's domain may not hold % or quotes")
        entries = []
        for path in opts.catalogues:
            entries += parse_file(path, opts.maker_domain)
        seen_keys, seen_names = set(), set()
        for e in entries:
            if e["key"] in seen_keys:
                raise Refused(f"{e['key']}: key listed twice")
            name = accessor_name(e["key"])
            if name in seen_names:
                raise Refused(f"{e['key']}: accessor name {name} taken twice")
            seen_keys.add(e["key"])
            seen_names.add(name)
    except Refused as refusal:
        print(f"catalogue refused: {refusal}", file=sys.stderr)
        return 1
    write_outputs(entries, opts.header, opts.source, opts.table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
