#!/usr/bin/env python3
"""Every sentence a user sees comes from the texts catalogue (src/base/texts.cpp).

Fails (exit 1, one line per fault) when
  - a string literal holding Cyrillic letters sits in src/ or cli/ outside the catalogue, the
    store's constants (src/base/stored_values.h) and the matching tables named below;
  - a catalogue row lacks its English or its Russian text, or its English text holds Cyrillic
    (save the rows named in ENGLISH_MAY_HOLD_CYRILLIC).
Comments may hold Cyrillic; only literals count. Usage: check_texts.py [--root DIR]
"""
import argparse
import pathlib
import re
import sys

CATALOGUE = "src/base/texts.cpp"
ALLOWED = {
    CATALOGUE: "the catalogue",
    "src/base/stored_values.h": "the store's constants, written to servers.json byte for byte",
    # Tables that match what providers write, never shown as sentences.
    "src/ui/node_badges.cpp": "country names matched in node names",
    "src/keys/config_builder.cpp": "the .рф domain in the direct-routing rule",
    "src/keys/routing_rules.cpp": "the .рф domain in the preset routing rules",
}
# Files where only the named constants may hold Cyrillic (words matched in what providers send);
# a literal anywhere else in them is a fault as in any file.
ALLOWED_CONSTANTS = {
    "src/keys/key_list.cpp": ("kExpiryMarkers", "kInfoMarkers"),
}
# Files whose texts still wait for their move into the catalogue: their literals are listed as
# pending (printed, not failed). Empty now; a file never joins it again.
PENDING = set()
# A language's own name is written in that language in both interfaces.
ENGLISH_MAY_HOLD_CYRILLIC = {"LangRu"}

CYRILLIC = re.compile("[\u0400-\u04FF]")
# A C++ string literal with its optional prefix (L, u8, u, U), plain or raw.
LITERAL = re.compile(r'(?:L|u8|u|U)?R"([^(\s]{0,16})\((.*?)\)\1"|(?:L|u8|u|U)?"((?:[^"\\\n]|\\.)*)"', re.S)


def strip_comments(text):
    """The text with // and /* */ comments blanked; literals and character constants kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == '"' or c == "'":
            m = LITERAL.match(text, i) if c == '"' else None
            if m is None and c == '"':
                # A raw literal starts with R before the quote; handled below.
                out.append(c)
                i += 1
                continue
            if c == "'":
                j = i + 1
                while j < n and text[j] != "'":
                    j += 2 if text[j] == "\\" else 1
                out.append(text[i:j + 1])
                i = j + 1
                continue
            out.append(m.group(0))
            i = m.end()
        elif c == "R" and text.startswith('R"', i):
            m = LITERAL.match(text, i)
            if m is None:
                out.append(c)
                i += 1
            else:
                out.append(m.group(0))
                i = m.end()
        else:
            out.append(c)
            i += 1
    return "".join(out)


def constant_spans(code, names):
    """Where the initialisers of the named constants stand: from "NAME = {" to its "};"."""
    spans = []
    for name in names:
        for m in re.finditer(r"\b" + re.escape(name) + r"\s*=\s*\{", code):
            end = code.find("};", m.end())
            spans.append((m.start(), len(code) if end < 0 else end))
    return spans


def literal_faults(root):
    faults, pending = [], []
    files = sorted(p for d in ("src", "cli") for p in (root / d).rglob("*") if p.suffix in (".h", ".cpp"))
    for path in files:
        rel = path.relative_to(root).as_posix()
        if rel in ALLOWED:
            continue
        code = strip_comments(path.read_text(encoding="utf-8"))
        spans = constant_spans(code, ALLOWED_CONSTANTS.get(rel, ()))
        for m in LITERAL.finditer(code):
            body = m.group(2) if m.group(2) is not None else m.group(3)
            if any(a <= m.start() < b for a, b in spans):
                continue
            if body and CYRILLIC.search(body):
                line = code.count("\n", 0, m.start()) + 1
                text = f"{rel}:{line}: Cyrillic literal outside the texts catalogue: {m.group(0)[:60]}"
                (pending if rel in PENDING else faults).append(text)
    return faults, pending


ROW = re.compile(r'\{TextId::(\w+),\s*"(\w+)",\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}', re.S)


def joined(literals):
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))


def catalogue_faults(root):
    text = (root / CATALOGUE).read_text(encoding="utf-8")
    header = (root / "src/base/texts.h").read_text(encoding="utf-8")
    enum = header[header.index("enum class TextId {"):header.index("\n  Count\n")]
    keys = re.findall(r"^\s*(\w+),", strip_comments(enum), re.M)
    rows = ROW.findall(text)
    faults = []
    if [r[0] for r in rows] != keys:
        faults.append(f"{CATALOGUE}: rows do not follow the keys of texts.h one for one")
    for key, name, en, ru in rows:
        if name != key:
            faults.append(f"{CATALOGUE}: row {key} is named {name}")
        if not joined(en):
            faults.append(f"{CATALOGUE}: {key} has no English text")
        if not joined(ru):
            faults.append(f"{CATALOGUE}: {key} has no Russian text")
        if CYRILLIC.search(joined(en)) and key not in ENGLISH_MAY_HOLD_CYRILLIC:
            faults.append(f"{CATALOGUE}: the English text of {key} holds Cyrillic")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    root = pathlib.Path(parser.parse_args().root)
    faults, pending = literal_faults(root)
    faults += catalogue_faults(root)
    for fault in faults:
        print(fault)
    if pending:
        print(f"pending: {len(pending)} literal(s) in {len({p.split(':')[0] for p in pending})} file(s) still to move")
    if faults:
        print(f"{len(faults)} fault(s): user-visible texts belong in {CATALOGUE}")
        return 1
    print("texts: every literal in its place, every key in both languages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
