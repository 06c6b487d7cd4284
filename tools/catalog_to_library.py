#!/usr/bin/env python3
"""Writes a quintrel -library file from SGML and XML catalogs.

    python3 tools/catalog_to_library.py [catalog...] > system.lib

With no catalog named, it reads Debian's /etc/sgml/catalog and
/etc/xml/catalog. Each catalog is read as catalogs are written, and every
catalog it names is read in turn:

- SGML catalogs (OASIS TR 9401): entries are tokens separated by any white
  space, line ends included, so a system identifier may stand on the line
  after its public identifier; `-- ... --` is a comment; literals are
  quoted with " or ' or not at all. PUBLIC, SYSTEM, DOCTYPE, ENTITY,
  CATALOG and BASE are read; the other entries (DTDDECL, SGMLDECL,
  OVERRIDE, DELEGATE, LINKTYPE, NOTATION, DOCUMENT) are passed over.
- XML catalogs (OASIS XML Catalogs 1.1): public, system and uri entries;
  nextCatalog and the delegate entries name catalogs to read; xml:base is
  taken into account. rewriteSystem and rewriteURI entries cannot be
  listed entry by entry and are passed over.

Relative file names are taken from the catalog's own directory (or its
BASE); "file://" is taken off. Each identifier is written once, as the
first catalog entry for it gives it (catalogs are searched in order), and
only when the file exists. A DOCTYPE entry gives the document type's name
as the identifier: quintrel looks a document type declared without
identifiers (`<!doctype linuxdoc system>`) up by its name.

The output holds one LIBRARY line per identifier, `%` and `"` written as
the escapes `%%` and `%"` of Quintrel strings. With --summary the numbers
of entries read, written and left out go to standard error.
"""

import argparse
import os
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET

XML_CATALOG_NS = "urn:oasis:names:tc:entity:xmlns:xml:catalog"
XML_BASE = "{http://www.w3.org/XML/1998/namespace}base"
DEFAULT_CATALOGS = ["/etc/sgml/catalog", "/etc/xml/catalog"]


def file_of(reference, base_dir):
    """The file name a catalog's reference stands for, or None for a URL."""
    if reference.startswith("file:"):
        parsed = urllib.parse.urlparse(reference)
        path = urllib.parse.unquote(parsed.path)
        return path if path.startswith("/") else os.path.join(base_dir, path)
    if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", reference):
        return None
    return os.path.normpath(os.path.join(base_dir, reference))


class Library:
    def __init__(self):
        self.entries = {}  # identifier -> file
        self.order = []
        self.read = 0
        self.missing = []
        self.catalogs = []

    def add(self, identifier, file):
        self.read += 1
        if file is None or identifier in self.entries:
            return
        if not os.path.isfile(file):
            self.missing.append((identifier, file))
            return
        self.entries[identifier] = file
        self.order.append(identifier)


def sgml_tokens(text):
    """The tokens of an SGML catalog: literals, names and nothing else."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("--", i):
            end = text.find("--", i + 2)
            i = n if end < 0 else end + 2
        elif c in "\"'":
            end = text.find(c, i + 1)
            if end < 0:
                end = n
            yield text[i + 1:end]
            i = end + 1
        else:
            j = i
            while j < n and not text[j].isspace() and not text.startswith("--", j):
                j += 1
            yield text[i:j]
            i = j


# The number of arguments of each SGML catalog entry.
SGML_ENTRIES = {"PUBLIC": 2, "SYSTEM": 2, "DOCTYPE": 2, "ENTITY": 2, "LINKTYPE": 2,
                "NOTATION": 2, "DELEGATE": 2, "DTDDECL": 2, "CATALOG": 1, "BASE": 1,
                "SGMLDECL": 1, "DOCUMENT": 1, "OVERRIDE": 1}


def read_sgml(path, text, library, queue):
    base = os.path.dirname(os.path.abspath(path))
    tokens = list(sgml_tokens(text))
    i = 0
    while i < len(tokens):
        keyword = tokens[i].upper()
        count = SGML_ENTRIES.get(keyword)
        if count is None:
            i += 1
            continue
        args = tokens[i + 1:i + 1 + count]
        i += 1 + count
        if len(args) < count:
            break
        if keyword == "BASE":
            base = file_of(args[0], base) or base
        elif keyword == "CATALOG":
            target = file_of(args[0], base)
            if target:
                queue.append(target)
        elif keyword in ("PUBLIC", "SYSTEM"):
            library.add(args[0], file_of(args[1], base))
        elif keyword == "DOCTYPE":
            library.add(args[0], file_of(args[1], base))
        elif keyword == "ENTITY":
            library.add(args[0], file_of(args[1], base))


def read_xml(path, library, queue):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        print(f"catalog_to_library: {path}: {e}", file=sys.stderr)
        return

    def walk(element, base):
        if XML_BASE in element.attrib:
            base = file_of(element.attrib[XML_BASE], base) or base
        tag = element.tag.split("}", 1)[-1]
        a = element.attrib
        if tag == "public" and "publicId" in a and "uri" in a:
            library.add(a["publicId"], file_of(a["uri"], base))
        elif tag == "system" and "systemId" in a and "uri" in a:
            library.add(a["systemId"], file_of(a["uri"], base))
        elif tag == "uri" and "name" in a and "uri" in a:
            library.add(a["name"], file_of(a["uri"], base))
        elif tag in ("nextCatalog", "delegatePublic", "delegateSystem", "delegateURI") \
                and "catalog" in a:
            target = file_of(a["catalog"], base)
            if target:
                queue.append(target)
        for child in element:
            walk(child, base)

    walk(root, os.path.dirname(os.path.abspath(path)))


def read_catalogs(paths):
    library = Library()
    queue = list(paths)
    seen = set()
    while queue:
        path = queue.pop(0)
        real = os.path.realpath(path)
        if real in seen:
            continue
        seen.add(real)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError as e:
            print(f"catalog_to_library: {path}: {e.strerror}", file=sys.stderr)
            continue
        library.catalogs.append(path)
        # The catalogs a catalog names are read after it, depth first, as a
        # resolver tries them.
        found = []
        if text.lstrip().startswith("<"):
            read_xml(path, library, found)
        else:
            read_sgml(path, text, library, found)
        queue[0:0] = found
    return library


def quoted(text):
    return '"' + text.replace("%", "%%").replace('"', '%"') + '"'


def main():
    ap = argparse.ArgumentParser(description="Writes a quintrel -library file from catalogs.")
    ap.add_argument("catalogs", nargs="*", help="catalog files (default: %s)"
                    % " and ".join(DEFAULT_CATALOGS))
    ap.add_argument("--summary", action="store_true",
                    help="write the counts of entries to standard error")
    args = ap.parse_args()
    paths = args.catalogs or [p for p in DEFAULT_CATALOGS if os.path.exists(p)]
    library = read_catalogs(paths)
    out = sys.stdout
    out.write("; Made by tools/catalog_to_library.py from " + " ".join(paths) + "\n")
    for identifier in library.order:
        out.write(f"LIBRARY {quoted(identifier)} {quoted(library.entries[identifier])}\n")
    if args.summary:
        print(f"{len(library.catalogs)} catalogs, {library.read} entries, "
              f"{len(library.order)} written, {len(library.missing)} naming no file",
              file=sys.stderr)
        for identifier, file in library.missing:
            print(f"  no file: {identifier} -> {file}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
