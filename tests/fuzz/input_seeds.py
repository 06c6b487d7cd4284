"""The hostile shapes of input that input_fuzz.py starts from beside the
inputs of the end-to-end cases: each one a program and an input that once
made quintrel hang, crash, report an internal error, cut something without a
word or take time out of proportion to its size. They are made here, not kept
as files, since most are large and all are regular."""

XML_ELEMENTS = 'down-translate with xml\nelement #implied\n   output "%c"\n'
SGML_ELEMENTS = 'down-translate\nelement #implied\n   output "%c"\n'
LINES = 'process\n   submit #main-input\nfind any-text+ => line "%n"\n   output "[" || line || "]"\n'
DIGITS = ('process\n   submit #main-input\nfind digit+ => n\n'
          '   do\n      local counter c\n      set c to n\n      output "d" % c || "%n"\n'
          '   catch #program-error code k\n      output "refused %d(k)%n"\n   done\n')


def seeds():
    """(label, program, input bytes, arguments)."""
    args = ["-brief", "-s", "prog.qtl", "in.txt"]
    name = b"N" * 20000
    out = [
        # Many short lines in content, a comment, CDATA, an attribute value,
        # and line ends in the prolog.
        ("seed:xml-lines", XML_ELEMENTS, b"<d>" + b"x\n" * 5495 + b"</d>", args),
        ("seed:xml-comment-lines", XML_ELEMENTS, b"<d><!--" + b"x\n" * 5495 + b"--></d>", args),
        ("seed:xml-cdata-lines", XML_ELEMENTS, b"<d><![CDATA[" + b"x\n" * 5495 + b"]]></d>", args),
        ("seed:xml-attribute-lines", XML_ELEMENTS, b'<d a="' + b"x\n" * 5495 + b'">t</d>', args),
        ("seed:xml-prolog-lines", XML_ELEMENTS, b'<?xml version="1.0"?>' + b"\n" * 17000 + b"<d/>",
         args),
        ("seed:xml-dtd-lines", XML_ELEMENTS,
         b"<!DOCTYPE d [<!ELEMENT d (#PCDATA)>]>\n<d>" + b"x\n" * 5495 + b"</d>", args),
        # Long names: elements, attributes, entity references, end tags.
        ("seed:xml-long-names", XML_ELEMENTS, b"<" + name + b"x>t</" + name + b"y>", args),
        ("seed:xml-long-attribute", XML_ELEMENTS,
         b"<d " + name + b'x="1" ' + name + b'y="2">t</d>', args),
        ("seed:sgml-long-name", SGML_ELEMENTS,
         b"<!DOCTYPE d [<!ELEMENT d - - (" + name + b")>]><d></d>", args),
        ("seed:sgml-long-reference", SGML_ELEMENTS,
         b"<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>]><d>&" + name + b";</d>", args),
        # A literal longer than the parser's text buffer.
        ("seed:sgml-long-literal", SGML_ELEMENTS,
         b'<!DOCTYPE d [<!ENTITY e "' + b"y" * 150000 + b'"><!ELEMENT d - - (#PCDATA)>]><d>&e;</d>',
         args),
        # Nested entities referring many times to an undeclared one.
        ("seed:entity-fanout", SGML_ELEMENTS,
         b"<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>"
         b'<!ENTITY a "&u;&u;&u;&u;&u;&u;&u;&u;&u;&u;">'
         b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
         b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><d>&c;&c;&c;</d>', args),
        # Many distinct element names.
        ("seed:xml-many-names", XML_ELEMENTS,
         b"<d>" + b"".join(b"<e%d/>" % i for i in range(20000)) + b"</d>", args),
        # A long line without a line end, for a FIND rule that fails at its end.
        ("seed:long-line", LINES, b"a" * 100000, args),
        ("seed:long-letters", 'process\n   submit #main-input\nfind letter+ "x"\n   output "!"\n',
         b"b" * 50000, args),
        # Digit strings that do not fit a counter.
        ("seed:big-digits", DIGITS, b"4294967297 99999999999999999999 2147483647 12\n", args),
        # Many referents.
        ("seed:referents",
         'process\n   submit #main-input\nfind letter+ => w\n'
         '   output referent w\n   set referent w to "<" || w || ">"\n',
         b" ".join(b"w%c%c" % (97 + i % 26, 97 + i // 26 % 26) for i in range(5000)), args),
    ]
    return [(label, program.encode(), data, words) for label, program, data, words in out]
