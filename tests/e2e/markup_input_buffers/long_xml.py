"""Writes XML documents without a DTD whose element or attribute names are
N characters long, all of 'n' but the last, which tells them apart:

    python3 long_xml.py N

tags.xml      <Nx>t</Ny>            (the end tag names no open element)
elements.xml  <d><Nx/><Ny/></d>     (two element types)
attributes.xml  <d Nx="1" Ny="2">t</d>  (two attributes)
repeated.xml  <d Nx="1" Nx="2">t</d>  (one attribute twice)"""

import sys

n = "n" * (int(sys.argv[1]) - 1)
docs = {
    "tags.xml": "<%sx>t</%sy>" % (n, n),
    "elements.xml": "<d><%sx/><%sy/></d>" % (n, n),
    "attributes.xml": '<d %sx="1" %sy="2">t</d>' % (n, n),
    "repeated.xml": '<d %sx="1" %sx="2">t</d>' % (n, n),
}
for name, text in docs.items():
    with open(name, "w") as f:
        f.write(text)
