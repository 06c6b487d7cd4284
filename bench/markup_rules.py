#!/usr/bin/env python3
"""Benchmark: markup processing with element rules against its peers.

Three jobs over the standard inputs of ../shared/bench (made by
gen-inputs.py when they are not there yet), each run by quintrel and by its
peers in one run, the commands taking turns so that a change in the
machine's load falls on all alike:

  (b) big.xml: count the items, the items whose type is "book" (an
      attribute test in the item rule) and the <b> elements with ELEMENT
      rules. Peers: `xmllint --stream --noout` (time only) and a streaming
      pyexpat script (the same three counts). Target: at most 1.0 x
      xmllint's time, peak under 16 MB.
  (c) big-docbook.sgml: DocBook 4.1 to simple HTML with ELEMENT rules.
      Peers: `onsgmls | sgmlspl SPEC` with the same conversion (output
      compared), and `onsgmls -s` against quintrel's parse alone (one
      ELEMENT #IMPLIED rule that suppresses everything). Targets: at most
      0.1 x the pipeline, and the parse alone at most 0.3 x onsgmls -s.
  (d) big.xml to HTML, one table row per item, <b> to <strong>. Peer:
      xsltproc with a stylesheet whose output is byte-identical. Target: at
      most 0.15 x xsltproc's time, peak under 32 MB.

For each command the best CPU time (user + system) and wall time of the
runs and the largest peak resident memory are printed, with the time
ratios; quintrel's peak is also measured on the inputs made with SCALE=0.1,
to show that memory stays flat as the input grows.

    bench/markup_rules.py --bin BUILD/bin [--inputs DIR] [--runs N] [--jobs b,c,d]
                          [--scale S] [--pairs N] [--pin CORE]

--scale S makes the inputs with SCALE=S (and the small ones with S/10), in
bench-inputs-S beside the bin directory unless --inputs is given.

With --pairs N each job runs as N pairs of quintrel and its peer taken in
turns (the one that goes first alternates): (b) against xmllint --stream
--noout, (c) the parse alone against onsgmls -s, (d) against xsltproc. In
every pair the outputs are checked: (b) quintrel's counts against the
pyexpat script's (run once), (c) both outputs empty and both exit 0 (the
document is valid for both), (d) byte-identical to xsltproc's. It prints
every pair's CPU ratio (quintrel / peer, user + system time; a side's time
is counted as at least 0.01 s, the resolution of GNU time), their
minimum, median and maximum and the load; targets (b) at most 0.50, (c) at
most 0.30, (d) at most 0.12 in every pair. With --pairs the jobs also
include the same jobs written the other ways (the default is all of them):
b-suppress, (b) with every element rule suppressing its content (at most
0.45); d-attributes, (d) writing attributes with %v(name) and escaping `>`
with a TRANSLATE rule; d-attributes-dtd, the same on big.xml with a DTD
(big-dtd.xml, made beside big.xml); d-specified, (d) writing the specified
attributes with REPEAT OVER; d-referent, (d) with %c into an output that
holds a referent (each at most 0.12 in every pair). Pinned, each side on
one core:

    bench/markup_rules.py --bin BUILD/bin --pairs 7 --pin 2
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "markup"))
from program_esis_compare import write_library  # noqa: E402  (the catalog as a library file)
TIME = "/usr/bin/time"
from bench_inputs import find_generator  # noqa: E402

COUNT_PROGRAM = """down-translate with xml
global counter items
global counter books
global counter bs
element item
  increment items
  increment books when attribute type = "book"
  output "%c"
element b
  increment bs
  output "%c"
element #implied
  output "%c"
data-content
  suppress
document-end
  output "items %d(items)%nb %d(bs)%nbooks %d(books)%n"
"""

# The same count written the other way: every element rule suppresses its
# content, and no DATA-CONTENT rule is needed.
COUNT_SUPPRESS_PROGRAM = """down-translate with xml
global counter items
global counter books
global counter bs
element item
  increment items
  increment books when attribute type = "book"
  suppress
element b
  increment bs
  suppress
element #implied
  suppress
document-end
  output "items %d(items)%nb %d(bs)%nbooks %d(books)%n"
"""

PYEXPAT = r"""
import sys, xml.parsers.expat
items = books = bs = 0
def start(name, attrs):
    global items, books, bs
    if name == "item":
        items += 1
        if attrs.get("type") == "book":
            books += 1
    elif name == "b":
        bs += 1
p = xml.parsers.expat.ParserCreate()
p.StartElementHandler = start
with open(sys.argv[1], "rb") as f:
    p.ParseFile(f)
print("items %d" % items)
print("b %d" % bs)
print("books %d" % books)
"""

DOCBOOK_PROGRAM = """down-translate
element book
  output "<html>%n<body>%n%c</body>%n</html>%n"
element title
  output "<h2>%c</h2>%n"
element chapter
  output "<div class=%"chapter%">%n%c</div>%n"
element sect1
  output "<div class=%"sect1%">%n%c</div>%n"
element para
  output "<p>%c</p>%n"
element itemizedlist
  output "<ul>%n%c</ul>%n"
element listitem
  output "<li>%c</li>%n"
element emphasis
  output "<em>%c</em>"
"""

PARSE_PROGRAM = """down-translate
element #implied
  suppress
"""

SGMLSPL_SPEC = r"""
use SGMLS;
use SGMLS::Output;
sgml('<BOOK>', "<html>\n<body>\n");
sgml('</BOOK>', "</body>\n</html>\n");
sgml('<TITLE>', "<h2>");
sgml('</TITLE>', "</h2>\n");
sgml('<CHAPTER>', "<div class=\"chapter\">\n");
sgml('</CHAPTER>', "</div>\n");
sgml('<SECT1>', "<div class=\"sect1\">\n");
sgml('</SECT1>', "</div>\n");
sgml('<PARA>', "<p>");
sgml('</PARA>', "</p>\n");
sgml('<ITEMIZEDLIST>', "<ul>\n");
sgml('</ITEMIZEDLIST>', "</ul>\n");
sgml('<LISTITEM>', "<li>");
sgml('</LISTITEM>', "</li>\n");
sgml('<EMPHASIS>', "<em>");
sgml('</EMPHASIS>', "</em>");
sgml('cdata', sub {
    my $data = shift;
    $data =~ s/\\n/\n/g;
    $data =~ s/\\\\/\\/g;
    output $data;
});
1;
"""

TABLE_PROGRAM = """down-translate with xml
element catalog
  output "<html><body><table>%c</table></body></html>%n"
element item
  output "<tr>%c</tr>"
element (name | price | desc)
  output "<td>%c</td>"
element b
  output "<strong>%c</strong>"
translate "&"
  output "&amp;"
translate "<"
  output "&lt;"
"""

TABLE_XSLT = """<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" encoding="UTF-8"/>
<xsl:template match="/catalog"><html><body><table><xsl:text>&#10;</xsl:text><xsl:apply-templates select="item"/></table></body></html></xsl:template>
<xsl:template match="item"><tr><td><xsl:apply-templates select="name"/></td><td><xsl:apply-templates select="price"/></td><td><xsl:apply-templates select="desc"/></td></tr><xsl:text>&#10;</xsl:text></xsl:template>
<xsl:template match="b"><strong><xsl:apply-templates/></strong></xsl:template>
</xsl:stylesheet>
"""


# The table written the other ways: attributes written with %v(name), `>`
# escaped by a TRANSLATE rule too (run on big.xml and on the same document
# with a DTD); the specified attributes written by REPEAT OVER; the table's
# start written as a referent, so that the main output holds referents.
TABLE_ATTRIBUTES_PROGRAM = """down-translate with xml
element catalog
  output "<html><body><table>%c</table></body></html>%n"
element item
  output "<tr id=%\"%v(id)%\" class=%\"%v(type)%\">%c</tr>"
element (name | desc)
  output "<td>%c</td>"
element price
  output "<td>%v(cur) %c</td>"
element b
  output "<strong>%c</strong>"
translate "&"
  output "&amp;"
translate "<"
  output "&lt;"
translate ">"
  output "&gt;"
"""

TABLE_ATTRIBUTES_XSLT = """<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" encoding="UTF-8"/>
<xsl:template match="/catalog"><html><body><table><xsl:text>&#10;</xsl:text><xsl:apply-templates select="item"/></table></body></html></xsl:template>
<xsl:template match="item"><tr id="{@id}" class="{@type}"><td><xsl:apply-templates select="name"/></td><td><xsl:value-of select="price/@cur"/><xsl:text> </xsl:text><xsl:apply-templates select="price"/></td><td><xsl:apply-templates select="desc"/></td></tr><xsl:text>&#10;</xsl:text></xsl:template>
<xsl:template match="b"><strong><xsl:apply-templates/></strong></xsl:template>
</xsl:stylesheet>
"""

TABLE_SPECIFIED_PROGRAM = """down-translate with xml
element catalog
  output "<html><body><table>%c</table></body></html>%n"
element item
  output "<tr"
  repeat over specified attributes as a
    output " " || key of attribute a || "=%\"%v(a)%\""
  again
  output ">%c</tr>"
element (name | price | desc)
  output "<td>%c</td>"
element b
  output "<strong>%c</strong>"
translate "&"
  output "&amp;"
translate "<"
  output "&lt;"
"""

TABLE_SPECIFIED_XSLT = """<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" encoding="UTF-8"/>
<xsl:template match="/catalog"><html><body><table><xsl:text>&#10;</xsl:text><xsl:apply-templates select="item"/></table></body></html></xsl:template>
<xsl:template match="item"><tr><xsl:copy-of select="@*"/><td><xsl:apply-templates select="name"/></td><td><xsl:apply-templates select="price"/></td><td><xsl:apply-templates select="desc"/></td></tr><xsl:text>&#10;</xsl:text></xsl:template>
<xsl:template match="b"><strong><xsl:apply-templates/></strong></xsl:template>
</xsl:stylesheet>
"""

TABLE_REFERENT_PROGRAM = """down-translate with xml
element catalog
  output referent "head" || "%c</table></body></html>%n"
  set referent "head" to "<html><body><table>"
element item
  output "<tr>%c</tr>"
element (name | price | desc)
  output "<td>%c</td>"
element b
  output "<strong>%c</strong>"
translate "&"
  output "&amp;"
translate "<"
  output "&lt;"
"""

# The DTD that big-dtd.xml carries: big.xml with a document type declaration.
CATALOG_DTD = """<!DOCTYPE catalog [
<!ELEMENT catalog (#PCDATA|item)*>
<!ELEMENT item (name, price, desc)>
<!ATTLIST item id CDATA #REQUIRED type (book|cd|dvd) #REQUIRED>
<!ELEMENT name (#PCDATA)>
<!ELEMENT price (#PCDATA)>
<!ATTLIST price cur CDATA #REQUIRED>
<!ELEMENT desc (#PCDATA|b)*>
<!ELEMENT b (#PCDATA)>
]>
"""


def with_dtd(big, path):
    """big.xml with CATALOG_DTD after its XML declaration, made once."""
    if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(big):
        return path
    with open(big, "rb") as src, open(path + ".part", "wb") as out:
        out.write(src.readline())
        out.write(CATALOG_DTD.encode())
        shutil.copyfileobj(src, out, 1 << 20)
    os.replace(path + ".part", path)
    return path


def measure(argv, out_path, stdin=None, shell=False):
    """CPU seconds (user + system), wall seconds and peak resident MB of one
    run, as GNU time reports them for the child (a pipeline runs under one
    shell, whose children's times are summed; its peak is the largest)."""
    env = dict(os.environ, LC_ALL="C")
    stats = out_path + ".time"
    cmd = [TIME, "-o", stats, "-f", "%U %S %e %M"]
    cmd += ["sh", "-c", argv] if shell else argv
    with open(out_path, "wb") as out:
        r = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE, env=env)
    if r.returncode != 0:
        sys.exit("markup_rules: %s exited with %d: %s" % (
            argv if shell else argv[0], r.returncode, r.stderr.decode(errors="replace")[-400:]))
    with open(stats) as f:
        user, system, wall, peak = f.read().split()[-4:]
    os.remove(stats)
    return float(user) + float(system), float(wall), int(peak) / 1024.0


def digest(path, lines=None):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        if lines is None:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        else:
            for line in f:
                if line.split(b" ")[0] in lines:
                    h.update(line)
    return h.hexdigest()


def run_job(title, rows, runs, work):
    """Runs each row runs times in turn; checks the outputs the row compares;
    prints the table. A row: (name, command, shell, compared lines or None
    for the whole output, False when the output is not compared)."""
    best = {}
    peak = {}
    outputs = {}
    for _ in range(runs):
        for name, argv, shell, *_ in rows:
            out = os.path.join(work, "out-" + name.split()[0])
            cpu, wall, mem = measure(argv, out, shell=shell)
            b = best.get(name)
            best[name] = (min(cpu, b[0]), min(wall, b[1])) if b else (cpu, wall)
            peak[name] = max(peak.get(name, 0.0), mem)
            outputs[name] = out
    reference = rows[0][0]
    for name, _, _, compared in rows[1:]:
        if compared is False:
            continue
        if digest(outputs[name], compared) != digest(outputs[reference], compared):
            sys.exit(f"markup_rules: {title}: the output of {name} differs from {reference}'s "
                     f"({outputs[name]}, {outputs[reference]})")
    print(f"\n{title}")
    print(f"  {'command':34} {'cpu s':>8} {'wall s':>8} {'peak MB':>8}  ratio")
    for name, *_ in rows:
        cpu, wall = best[name]
        ratio = best[reference][0] / cpu if cpu > 0 else 0.0
        note = f"quintrel takes {ratio:.2f} x this" if name != reference else ""
        print(f"  {name:34} {cpu:8.2f} {wall:8.2f} {peak[name]:8.1f}  {note}")
    return best, peak


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def run_pairs(label, quintrel_argv, peer_argv, pairs, pin, work, expected, target, every):
    """quintrel and its peer as pairs in turns; expected is the digests
    (quintrel's, the peer's) the outputs must have (None: quintrel's must
    equal the peer's). Returns whether every output was as expected."""
    pinned = (lambda argv: argv) if pin is None else (lambda argv: ["taskset", "-c", str(pin)] + argv)
    sides = {"quintrel": pinned(quintrel_argv), "peer": pinned(peer_argv)}
    ratios, good = [], True
    for k in range(pairs):
        order = ["quintrel", "peer"] if k % 2 == 0 else ["peer", "quintrel"]
        got, digests = {}, {}
        for name in order:
            out = os.path.join(work, "out-pair-" + name)
            got[name] = measure(sides[name], out)
            digests[name] = digest(out)
        want = expected or (digests["peer"], digests["peer"])
        if (digests["quintrel"], digests["peer"]) != want:
            good = False
        ratios.append(got["quintrel"][0] / max(got["peer"][0], 0.01))
    print(f"\n{label}: {pairs} pairs in turns" + ("" if pin is None else f", each side on core {pin}"))
    print("  cpu ratios " + " ".join(f"{r:.3f}" for r in ratios))
    print(f"ratio {label.split()[0]} quintrel/peer cpu: min {min(ratios):.3f} median {median(ratios):.3f} "
          f"max {max(ratios):.3f}")
    met = (max(ratios) if every else median(ratios)) <= target
    print(f"  target at most {target:.2f} ({'every pair' if every else 'median'}): "
          f"{'met' if met else 'NOT met'}; outputs {'same' if good else 'DIFFER'}; "
          f"load {os.getloadavg()[0]:.1f}")
    return good


# The jobs of --pairs: the three of the speed table and the same jobs
# written the other ways (the older runs without --pairs know b, c and d).
ALL_JOBS = ("b", "b-suppress", "c", "d", "d-attributes", "d-attributes-dtd", "d-specified",
            "d-referent")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the build's bin directory")
    ap.add_argument("--inputs", help="directory of the generated inputs")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", default=",".join(ALL_JOBS))
    ap.add_argument("--scale", type=float, default=1.0, help="SCALE of the generated inputs")
    ap.add_argument("--pairs", type=int, help="run each job as this many pairs in turns")
    ap.add_argument("--pin", type=int, help="with --pairs: run each side on this core (taskset)")
    args = ap.parse_args()
    quintrel = os.path.join(os.path.abspath(args.bin), "quintrel")
    inputs = args.inputs or os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench-inputs"
                                         + ("" if args.scale == 1 else "-%g" % args.scale))
    small = inputs.rstrip("/") + "-tenth"
    for d, scale in ((inputs, "%g" % args.scale), (small, "%g" % (args.scale / 10))):
        if not os.path.exists(os.path.join(d, "big.xml")):
            subprocess.run([sys.executable, find_generator(), d], check=True, env=dict(os.environ, SCALE=scale))
    jobs = args.jobs.split(",")
    work = os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench-markup")
    os.makedirs(work, exist_ok=True)
    files = {"count.qtl": COUNT_PROGRAM, "count.py": PYEXPAT, "docbook.qtl": DOCBOOK_PROGRAM,
             "parse.qtl": PARSE_PROGRAM, "docbook.pl": SGMLSPL_SPEC, "table.qtl": TABLE_PROGRAM,
             "table.xsl": TABLE_XSLT, "count-suppress.qtl": COUNT_SUPPRESS_PROGRAM,
             "table-attributes.qtl": TABLE_ATTRIBUTES_PROGRAM,
             "table-attributes.xsl": TABLE_ATTRIBUTES_XSLT,
             "table-specified.qtl": TABLE_SPECIFIED_PROGRAM,
             "table-specified.xsl": TABLE_SPECIFIED_XSLT,
             "table-referent.qtl": TABLE_REFERENT_PROGRAM}
    for name, text in files.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    library = os.path.join(work, "catalog.lib")
    write_library(library)
    p = lambda name: os.path.join(work, name)
    big = os.path.join(inputs, "big.xml")
    docbook = os.path.join(inputs, "big-docbook.sgml")
    flat = []

    if args.pairs:
        unknown = set(jobs) - set(ALL_JOBS)
        if unknown:
            sys.exit("markup_rules: no job named %s" % ", ".join(sorted(unknown)))
        good = True
        empty = hashlib.sha256().hexdigest()
        counts_digest = None
        if "b" in jobs or "b-suppress" in jobs:
            counts = os.path.join(work, "out-counts")
            measure([sys.executable, p("count.py"), big], counts)
            counts_digest = digest(counts)
        big_dtd = lambda d: with_dtd(os.path.join(d, "big.xml"), os.path.join(d, "big-dtd.xml"))
        # job: (label, program and its arguments, input in a directory, peer command of the
        # input, expected digests or None for the peer's output, target, in every pair)
        table = {
            "b": ("(b) big.xml counts", [p("count.qtl")], lambda d: os.path.join(d, "big.xml"),
                  lambda f: ["xmllint", "--stream", "--noout", f], (counts_digest, empty), 0.50,
                  False),
            "b-suppress": ("(b-suppress) big.xml counts, every element rule suppressing",
                           [p("count-suppress.qtl")], lambda d: os.path.join(d, "big.xml"),
                           lambda f: ["xmllint", "--stream", "--noout", f],
                           (counts_digest, empty), 0.45, False),
            "c": ("(c) big-docbook.sgml parse alone", [p("parse.qtl"), "-library", library],
                  lambda d: os.path.join(d, "big-docbook.sgml"), lambda f: ["onsgmls", "-s", f],
                  (empty, empty), 0.30, False),
            "d": ("(d) big.xml to HTML", [p("table.qtl")], lambda d: os.path.join(d, "big.xml"),
                  lambda f: ["xsltproc", p("table.xsl"), f], None, 0.12, True),
            "d-attributes": ("(d-attributes) big.xml to HTML, attributes by %v(name), > escaped",
                             [p("table-attributes.qtl")], lambda d: os.path.join(d, "big.xml"),
                             lambda f: ["xsltproc", p("table-attributes.xsl"), f], None, 0.12,
                             True),
            "d-attributes-dtd": ("(d-attributes-dtd) big.xml with a DTD to HTML, attributes by "
                                 "%v(name)", [p("table-attributes.qtl")], big_dtd,
                                 lambda f: ["xsltproc", p("table-attributes.xsl"), f], None,
                                 0.12, True),
            "d-specified": ("(d-specified) big.xml to HTML, REPEAT OVER SPECIFIED ATTRIBUTES",
                            [p("table-specified.qtl")], lambda d: os.path.join(d, "big.xml"),
                            lambda f: ["xsltproc", p("table-specified.xsl"), f], None, 0.12,
                            True),
            "d-referent": ("(d-referent) big.xml to HTML, %c into an output holding a referent",
                           [p("table-referent.qtl")], lambda d: os.path.join(d, "big.xml"),
                           lambda f: ["xsltproc", p("table.xsl"), f], None, 0.12, True),
        }
        for job in ALL_JOBS:
            if job not in jobs:
                continue
            label, prog, source, peer, expected, target, every = table[job]
            good &= run_pairs(label, [quintrel, "-brief", "-s"] + prog + [source(inputs)],
                              peer(source(inputs)), args.pairs, args.pin, work, expected, target,
                              every)
        for job in ALL_JOBS:
            if job not in jobs:
                continue
            label, prog, source, *_ = table[job]
            _, _, a = measure([quintrel, "-brief", "-s"] + prog + [source(inputs)],
                              os.path.join(work, "flat-full"))
            _, _, b = measure([quintrel, "-brief", "-s"] + prog + [source(small)],
                              os.path.join(work, "flat-tenth"))
            print(f"  {label.split()[0]} quintrel peak memory {a:.1f} MB, {b:.1f} MB on a tenth")
        return 0 if good else 1

    if "b" in jobs:
        q = [quintrel, "-brief", "-s", p("count.qtl"), big]
        run_job("(b) big.xml: items, books and <b> elements counted by ELEMENT rules", [
            ("quintrel", q, False, None),
            ("xmllint --stream --noout", ["xmllint", "--stream", "--noout", big], False, False),
            ("pyexpat", [sys.executable, p("count.py"), big], False, None),
        ], args.runs, work)
        flat.append(("(b)", q, [quintrel, "-brief", "-s", p("count.qtl"),
                                os.path.join(small, "big.xml")]))
    if "c" in jobs:
        q = [quintrel, "-brief", "-s", p("docbook.qtl"), "-library", library, docbook]
        pipeline = f"onsgmls {docbook} | sgmlspl {p('docbook.pl')}"
        run_job("(c) big-docbook.sgml to HTML by ELEMENT rules", [
            ("quintrel", q, False, None),
            ("onsgmls | sgmlspl", pipeline, True, None),
        ], 1, work)
        run_job("(c) big-docbook.sgml, the parse alone", [
            ("quintrel (element #implied suppress)",
             [quintrel, "-brief", "-s", p("parse.qtl"), "-library", library, docbook], False, None),
            ("onsgmls -s", ["onsgmls", "-s", docbook], False, False),
        ], args.runs, work)
        flat.append(("(c)", q, [quintrel, "-brief", "-s", p("docbook.qtl"), "-library", library,
                                os.path.join(small, "big-docbook.sgml")]))
    if "d" in jobs:
        q = [quintrel, "-brief", "-s", p("table.qtl"), big]
        run_job("(d) big.xml to an HTML table by ELEMENT and TRANSLATE rules", [
            ("quintrel", q, False, None),
            ("xsltproc", ["xsltproc", p("table.xsl"), big], False, None),
        ], args.runs, work)
        flat.append(("(d)", q, [quintrel, "-brief", "-s", p("table.qtl"),
                                os.path.join(small, "big.xml")]))

    print("\nquintrel's peak memory on the full inputs and on a tenth of them")
    for job, full, tenth in flat:
        _, _, a = measure(full, os.path.join(work, "flat-full"))
        _, _, b = measure(tenth, os.path.join(work, "flat-tenth"))
        print(f"  {job} {a:8.1f} MB  {b:8.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
