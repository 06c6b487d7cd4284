#!/usr/bin/env python3
"""Tries every keyword of the keyword table in string, numeric and test
positions of several rule kinds and reports each program whose compile or
run reaches an internal error, a crash, a hang, a sanitizer report or a
"... yet." refusal.

    keyword_positions.py --bin build/bin [--jobs 8] [--heads process element ...]

The keyword names are read from system/message_catalogue.def. Each program
is one rule with one action that puts the keyword in one position; most of
them are refused with a compile error, which is what they should be. The
refusals whose texts the language gives (NON-IMPLIED, NAME OF an entity, a
notation or an attribute) are not reported. Exit status 1 when anything is reported.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from multiprocessing import Pool

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

SGML = ('<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)><!ATTLIST d a CDATA #IMPLIED>]>'
        '<d a=1>x</d>')
XML = '<d>x</d>\n'

# Rule kind: (program head, document or None, tail that calls a function).
HEADS = {
    'process': ('process\n', None, ''),
    'element': ('down-translate\nelement #implied\n   output "%c"\n', SGML, ''),
    'function': ('process\ndefine function f () as\n', None, 'process\n   f ()\n'),
    'find': ('cross-translate\nfind any\n', XML, ''),
    'data-entity': ('down-translate\nelement #implied\n   output "%c"\n'
                    'external-data-entity #implied\n', SGML, ''),
    'markup-error': ('up-translate\nmarkup-error\n', SGML, ''),
    'translate': ('down-translate\nelement #implied\n   output "%c"\ntranslate #pcdata\n',
                  SGML, ''),
    'stream-function': ('process\ndefine stream function f as\n', None,
                        'process\n   output f\n'),
}

POSITIONS = [
    'output "<" || {K} || ">"', 'output {K}', 'output "d" % ({K} + 1)', 'output "d" % {K}',
    'local integer i set i to {K}', 'output "y" when {K}', 'output "y" when {K} is specified',
    'output "y" when {K} = "a"', 'output "y" when {K} > 1', 'output "y" when {K} matches any',
    'output "y" when {K} has key "a"', 'output "y" when {K} is attached',
    'output "y" when {K} is (cdata | sdata)', 'output "%x({K})"', 'output "y" when not {K}',
    'output {K} key "a"', 'output {K}[1]', 'output "d" % number of {K}',
    'output "d" % item of {K} key "a"', 'output key of {K}[1]', 'output {K} of parent',
    'output name of {K}', 'output "d" % length of {K}', 'do select {K} case 1 output "1" done',
    'repeat over {K} as x output "r" again', 'using {K} output "u"', 'set {K} to "a"',
    'output "y" when {K} of parent is specified', 'output "y" when {K} key "a" is cdata',
    'output "y" when {K}[1] is cdata', 'output "y" when "a" matches {K}',
    'output "d" % -{K}', 'output "%v({K})"', 'output "d" % {K} key "a"',
]

GIVEN = ("The NON-IMPLIED", "The ENTITY string value hasn't been implemented yet.",
         "The NOTATION string value hasn't been implemented yet.")


def keywords():
    text = open(os.path.join(ROOT, 'system', 'message_catalogue.def'), encoding='latin-1').read()
    return re.findall(r'VHSYS_KEYWORD_NAME\(2, \d+, "([^"]+)"\)', text)


def run(job):
    binary, head, position, keyword = job
    start, document, tail = HEADS[head]
    if head == 'stream-function':
        position = position.replace('output ', 'return ', 1) if position.startswith('output ') \
            else position
    program = start + '   ' + position.replace('{K}', keyword) + '\n' + tail
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, 'p.qtl'), 'w') as f:
            f.write(program)
        args = [os.path.join(binary, 'quintrel'), '-brief', '-s', 'p.qtl']
        if document is not None:
            with open(os.path.join(work, 'd.in'), 'w') as f:
                f.write(document)
            args.append('d.in')
        try:
            r = subprocess.run(args, capture_output=True, timeout=20, cwd=work,
                               stdin=subprocess.DEVNULL)
            out = (r.stdout + r.stderr).decode('latin-1')
            status = r.returncode
        except subprocess.TimeoutExpired:
            out, status = 'timed out', -1
    bad = (status < 0 or status >= 128 or 'Identification code' in out
           or 'Sanitizer' in out or 'runtime error:' in out
           or (' yet.' in out and not any(g in out for g in GIVEN)))
    return program, status, out if bad else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--jobs', type=int, default=8)
    parser.add_argument('--heads', nargs='*', default=list(HEADS))
    a = parser.parse_args()
    binary = os.path.abspath(a.bin)
    jobs = [(binary, h, p, k) for h in a.heads for p in POSITIONS for k in keywords()]
    found = 0
    with Pool(a.jobs) as pool:
        for program, status, out in pool.imap_unordered(run, jobs, chunksize=20):
            if out is None:
                continue
            found += 1
            print('===== status %d\n%s%s' % (status, program, out[:2000]))
    print('%d programs, %d reported' % (len(jobs), found))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
