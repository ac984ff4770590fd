#!/usr/bin/env python3
"""The message catalog's tools: reads po/en.po and writes it as the table compiled into a program without
libintl (--cpp), or as the page's JSON of the texts its files use (--json); and finds the texts a source
file marks for translation, for the catalog's check and for the page's JSON.
Usage: catalog_gen.py --cpp OUT PO | --json OUT PO PAGE_FILE..."""

import json
import re
import sys

# tr("…") in C++, _("…") and N_("…") in the page's script: a literal, possibly split over lines as "a" "b".
_PIECE = r'(?:"(?:[^"\\\n]|\\.)*"|R"\((?:.|\n)*?\)")\s*'
_CALL = {"cpp": re.compile(r'\btr\(\s*((?:' + _PIECE + r')+)\)'),
         "js": re.compile(r'\bN?_\(\s*((?:' + _PIECE + r')+)\)')}
# One literal of such a call: a raw one's text as it stands, a plain one's with its escapes read.
_LITERAL = re.compile(r'R"\(((?:.|\n)*?)\)"|"((?:[^"\\\n]|\\.)*)"')
# An element of the page whose text is a message, <tag data-i18n ...>text</tag>, and a label that is one,
# data-i18n-label="text".
_HTML = re.compile(r'<(\w+)\b[^>]*\bdata-i18n(?:\s[^>]*)?>([^<]*)</\1>|\bdata-i18n-label="([^"]*)"')
_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def _unescape(text):
    return re.sub(r'\\(.)', lambda m: _ESCAPES.get(m.group(1), m.group(1)), text)


def extract(path):
    """The texts the file marks for translation, in the order they appear."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    if path.endswith(".html"):
        return [(m.group(2) if m.group(1) else m.group(3)).strip() for m in _HTML.finditer(source)]
    kind = "js" if path.endswith(".js") else "cpp"
    return ["".join(raw if raw or not plain else _unescape(plain) for raw, plain in _LITERAL.findall(m.group(1)))
            for m in _CALL[kind].finditer(source)]


def read_po(path):
    """The catalog's translated entries as {msgid: msgstr}; the header, fuzzy and obsolete ones left out.
    Entries are separated by blank lines, as msgmerge writes them."""
    with open(path, encoding="utf-8") as f:
        blocks = f.read().split("\n\n")
    entries = {}
    for block in blocks:
        fields, field, fuzzy = {}, None, False
        for line in block.splitlines():
            line = line.strip()
            if line.startswith("#"):
                fuzzy = fuzzy or (line.startswith("#,") and "fuzzy" in line)
                continue
            keyword = re.match(r'(msgctxt|msgid|msgstr)\s+(".*")$', line)
            if keyword:
                field, line = keyword.group(1), keyword.group(2)
                fields[field] = ""
            if field and line.startswith('"') and line.endswith('"'):
                fields[field] += _unescape(line[1:-1])
        if fields.get("msgid") and fields.get("msgstr") and not fuzzy:
            entries[fields["msgid"]] = fields["msgstr"]
    return entries


def _c_literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t") + '"'


def main(argv):
    if len(argv) >= 3 and argv[0] == "--cpp":
        entries = read_po(argv[2])
        # strcmp's order: the bytes of UTF-8, unsigned.
        rows = sorted(entries.items(), key=lambda kv: kv[0].encode("utf-8"))
        with open(argv[1], "w", encoding="utf-8") as out:
            out.write("// Made from po/en.po by tools/i18n/catalog_gen.py; not to be edited.\n")
            for russian, english in rows:
                out.write(f"{{{_c_literal(russian)}, {_c_literal(english)}}},\n")
        return 0
    if len(argv) >= 3 and argv[0] == "--json":
        entries = read_po(argv[2])
        wanted = [text for page_file in argv[3:] for text in extract(page_file)]
        with open(argv[1], "w", encoding="utf-8") as out:
            json.dump({text: entries[text] for text in wanted if text in entries}, out, ensure_ascii=False,
                      indent=0, sort_keys=True)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
