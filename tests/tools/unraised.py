#!/usr/bin/env python3
"""Lists the messages that no code raises and the instructions that the
compiler never emits, and checks the list against tests/tools/unraised.txt.

A message of the program (system/error_codes.def, raised as VHerr_<name>)
or of the markup parsers (system/parser_messages.def, raised as
VHkrn_msg<name>) that no source file outside its definition names is an
unbuilt path, unless unraised.txt lists it with the reason it is never
raised. Likewise an instruction (include/opcode_list.h, VHop_<name>) that no
file of the compiler names, unless listed with the reason (an instruction
only the loader or the run time makes, say). The check fails on anything
unlisted, and on a listed entry that is raised after all, so the list stays
true.

    unraised.py [--root DIR] [--list]
"""

import argparse
import os
import re
import sys

SOURCE_DIRS = ("driver", "system", "compiler", "vm", "runtime", "markup", "extfun", "libraries",
               "cgirelay", "include")
DEFINITIONS = {"system/error_codes.def", "system/error_codes.h", "system/parser_messages.def",
               "include/opcode_list.h", "include/opcodes.h"}


def sources(root, dirs):
    for d in dirs:
        for base, _, names in os.walk(os.path.join(root, d)):
            for n in names:
                if n.endswith((".cpp", ".h", ".def", ".c")) and not n.endswith("_test.cpp"):
                    path = os.path.join(base, n)
                    rel = os.path.relpath(path, root)
                    if rel not in DEFINITIONS:
                        yield rel, open(path, encoding="utf-8", errors="replace").read()


def defined(root):
    errors = re.findall(r"VHSYS_ERROR(?:_TEXT)?\(\s*(\w+)\s*,\s*(\d+)",
                        open(os.path.join(root, "system/error_codes.def")).read())
    parser = re.findall(r"VHSYS_PARSER_MESSAGE\(\s*(\d+)\s*,\s*(\w+)",
                        open(os.path.join(root, "system/parser_messages.def")).read())
    opcodes = re.findall(r"^VHVM_OPCODE\(\s*(\d+)\s*,\s*(\w+)",
                         open(os.path.join(root, "include/opcode_list.h")).read(), re.M)
    return errors, parser, opcodes


def unraised(root):
    errors, parser, opcodes = defined(root)
    everywhere = "\n".join(text for _, text in sources(root, SOURCE_DIRS))
    compiler = "\n".join(text for _, text in sources(root, ("compiler",)))
    used_err = set(re.findall(r"\bVHerr_(\w+)", everywhere))
    used_msg = set(re.findall(r"\bVHkrn_msg(\w+)", everywhere))
    used_op = set(re.findall(r"\bVHop_(\w+)", compiler))
    found = []
    for name, code in errors:
        if name not in used_err:
            found.append(f"message {code} {name}")
    for number, name in parser:
        if name not in used_msg and number != "0":
            found.append(f"parser-message {number} {name}")
    for number, name in opcodes:
        if name not in used_op:
            found.append(f"opcode {number} {name}")
    return found


def listed(path):
    entries = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        key, _, why = line.partition(":")
        if not why.strip():
            sys.exit(f"unraised: {path}: '{key}' gives no reason")
        entries[key.strip()] = why.strip()
    return entries


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--list", action="store_true", help="print what is unraised and stop")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    found = unraised(root)
    if args.list:
        print("\n".join(found))
        return 0
    allowed = listed(os.path.join(root, "tests", "tools", "unraised.txt"))
    missing = [f for f in found if f not in allowed]
    stale = [k for k in allowed if k not in found]
    for f in missing:
        print(f"not raised and not listed with a reason: {f}")
    for k in stale:
        print(f"listed as never raised, but raised or gone: {k}")
    print(f"{len(found)} never raised or emitted, each with its reason; "
          f"{len(missing)} unlisted, {len(stale)} stale")
    return 1 if missing or stale else 0


if __name__ == "__main__":
    sys.exit(main())
