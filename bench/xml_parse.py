#!/usr/bin/env python3
"""Benchmark: the XML instance parser against `xmllint --stream --noout`.

Parses the generated 50 MB big.xml (made by ../shared/bench/gen-inputs.py
when it is not there yet) with the build's bench_xml_parse program and with
xmllint, each several times in one run, and prints the best time, the peak
resident memory of each, and the ratios. Targets: the parser at least as
fast as xmllint --stream, and a peak under 16 MB.

A third row parses the same document through the SGML kernel in XML mode
(`markup-events --kind xml-kernel`). The kernel needs a DTD, which big.xml
has not: big-kernel.xml, made beside it once, is big.xml with a small
internal subset that declares its elements. markup-events holds the whole
document in memory, so that row's peak includes the document's size.

    bench/xml_parse.py --bin BUILD/bin [--inputs DIR] [--runs N]
"""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The elements and attributes of the generated big.xml.
KERNEL_DTD = b"""<!DOCTYPE catalog [
<!ELEMENT catalog (item*)>
<!ELEMENT item (name, price, desc)>
<!ATTLIST item id CDATA #REQUIRED type CDATA #IMPLIED>
<!ELEMENT name (#PCDATA)>
<!ELEMENT price (#PCDATA)>
<!ATTLIST price cur CDATA #IMPLIED>
<!ELEMENT desc (#PCDATA | b)*>
<!ELEMENT b (#PCDATA)>
]>
"""


def kernel_document(big):
    """big.xml with the DTD after its XML declaration, made once beside it."""
    out = os.path.join(os.path.dirname(big), "big-kernel.xml")
    if os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(big):
        return out
    with open(big, "rb") as src, open(out + ".tmp", "wb") as dst:
        first = src.readline()
        if not first.startswith(b"<?xml"):
            dst.write(KERNEL_DTD)
            dst.write(first)
        else:
            dst.write(first)
            dst.write(KERNEL_DTD)
        shutil.copyfileobj(src, dst, 1 << 20)
    os.replace(out + ".tmp", out)
    return out


def measure_once(launcher, argv):
    """Wall time (s) and peak resident memory (MB) of one run of argv."""
    r = subprocess.run([launcher, "--measure"] + argv, stdout=subprocess.PIPE, text=True,
                       check=True)
    fields = r.stdout.split()
    values = dict(zip(fields[0::2], fields[1::2]))
    if values.get("status") != "0":
        sys.exit(f"xml_parse: {' '.join(argv)} exited with {values.get('status')}")
    return float(values["seconds"]), int(values["peak-kib"]) / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the build's bin directory")
    ap.add_argument("--inputs", help="directory of the generated inputs")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    inputs = args.inputs or os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench-inputs")
    big = os.path.join(inputs, "big.xml")
    if not os.path.exists(big):
        gen = os.path.join(HERE, "..", "..", "shared", "bench", "gen-inputs.py")
        if not os.path.exists(gen):
            sys.exit(f"xml_parse: {big} is missing and {gen} is not there to make it")
        subprocess.run([sys.executable, gen, inputs], check=True)
    parser = os.path.join(args.bin, "bench_xml_parse")
    if not os.path.exists(parser):
        sys.exit(f"xml_parse: {parser} is not built (target bench_xml_parse)")
    xmllint = shutil.which("xmllint")
    if xmllint is None:
        sys.exit("xml_parse: xmllint is not installed (Debian package libxml2-utils)")

    events = os.path.join(args.bin, "markup-events")
    if not os.path.exists(events):
        sys.exit(f"xml_parse: {events} is not built (target markup-events)")
    kernel_big = kernel_document(big)

    size = os.path.getsize(big) / 1e6
    rows = [("XML instance parser", [parser, big]),
            ("SGML kernel in XML mode", [events, "--kind", "xml-kernel", kernel_big]),
            ("xmllint --stream --noout", [xmllint, "--stream", "--noout", big])]
    # The commands take turns, so that a change in the machine's load falls
    # on both alike; the best time and the largest peak of each are kept.
    results = {name: (None, 0.0) for name, _ in rows}
    for _ in range(args.runs):
        for name, argv in rows:
            t, m = measure_once(parser, argv)
            best, peak = results[name]
            results[name] = (t if best is None else min(best, t), max(peak, m))
    base_t, base_m = results["xmllint --stream --noout"]
    print(f"big.xml {size:.1f} MB, best of {args.runs} runs")
    print(f"{'':28} {'seconds':>8} {'MB/s':>7} {'peak MB':>8} {'time ratio':>10} {'memory ratio':>12}")
    for name, (t, m) in results.items():
        print(f"{name:28} {t:8.3f} {size / t:7.1f} {m:8.1f} {t / base_t:10.2f} {m / base_m:12.2f}")
    t, m = results["XML instance parser"]
    print(f"target: at least as fast as xmllint --stream: {'met' if t <= base_t else 'NOT met'}"
          f" ({base_t / t:.2f}x)")
    print(f"target: peak memory under 16 MB: {'met' if m < 16 else 'NOT met'} ({m:.1f} MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
