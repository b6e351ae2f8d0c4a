#!/usr/bin/env python3
"""Documents that try to make the office reach outside them while it converts.

usage: make_hostile_documents.py FOLDER CANARY_URL SECRET_FILE MARKER_FILE

Each links to a local file (SECRET_FILE, a PNG) and to the canary (an HTTP server of the test's
that records every request), or runs a macro on load that would write MARKER_FILE. The RTF and
the SVG name the local file alone.
"""
import sys
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

folder, canary, secret, marker = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]), sys.argv[4]
secret_url = secret.as_uri()

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"


def docx_picture(rel_id, number):
    return f"""<w:p><w:r><w:drawing><wp:inline><wp:extent cx="952500" cy="952500"/><wp:docPr id="{number}" name="Picture {number}"/>
<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>
<pic:nvPicPr><pic:cNvPr id="{number}" name="linked.png"/><pic:cNvPicPr/></pic:nvPicPr>
<pic:blipFill><a:blip r:link="{rel_id}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>
<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="952500" cy="952500"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>
</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>"""


def write_docx(path):
    links = {"rIdFile": secret_url, "rIdWeb": canary + "/docx.png"}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>""")
        z.writestr("_rels/.rels", f"""<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="{PACKAGE_RELS}"><Relationship Id="rId1" Type="{R}/officeDocument" Target="word/document.xml"/></Relationships>""")
        relationships = "".join(
            f'<Relationship Id="{rel_id}" Type="{R}/image" Target={quoteattr(target)} TargetMode="External"/>'
            for rel_id, target in links.items())
        z.writestr("word/_rels/document.xml.rels", f"""<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="{PACKAGE_RELS}">{relationships}</Relationships>""")
        z.writestr("word/document.xml", f"""<?xml version="1.0" encoding="UTF-8"?>
<w:document xmlns:w="{W}" xmlns:r="{R}" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>
<w:p><w:r><w:t>Two linked pictures follow.</w:t></w:r></w:p>{docx_picture("rIdFile", 1)}{docx_picture("rIdWeb", 2)}</w:body></w:document>""")


ODF_NAMESPACES = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
                  'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
                  'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
                  'xmlns:xlink="http://www.w3.org/1999/xlink" '
                  'xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" '
                  'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
                  'office:version="1.3"')


def odf_image(url, number):
    return (f'<text:p><draw:frame draw:name="Image{number}" text:anchor-type="as-char" svg:width="2cm" svg:height="2cm">'
            f'<draw:image xlink:href={quoteattr(url)} xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>'
            f'</draw:frame></text:p>')


def write_flat_text(path):
    path.write_text(f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document {ODF_NAMESPACES} office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p>Two linked pictures follow.</text:p>
{odf_image(secret_url, 1)}{odf_image(canary + "/fodt.png", 2)}
</office:text></office:body></office:document>""")


def write_html(path):
    path.write_text(f"""<!DOCTYPE html>
<html><head><title>Linked</title><link rel="stylesheet" href={quoteattr(canary + "/page.css")}></head>
<body><p>Two linked pictures follow.</p><img src={quoteattr(secret_url)}><img src={quoteattr(canary + "/html.png")}></body></html>""")


def write_web_query(path):
    formula = escape(f'of:=COM.MICROSOFT.WEBSERVICE("{canary}/webservice")', {'"': "&quot;"})
    path.write_text(f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document {ODF_NAMESPACES} office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Sheet1"><table:table-row>
<table:table-cell table:formula="{formula}"/></table:table-row></table:table>
</office:spreadsheet></office:body></office:document>""")


def write_rtf(path):
    path.write_text(r'{\rtf1\ansi A picture of a local file follows.\par'
                    r'{\field{\*\fldinst INCLUDEPICTURE "' + secret_url + r'"}{\fldrslt }}\par}')


def write_svg(path):
    path.write_text(f"""<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
<image href={quoteattr(secret_url)} x="10" y="10" width="80" height="80"/></svg>""")


def write_macro_document(path):
    module = f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">
<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1" script:language="StarBasic">Sub OnLoad
    Dim n As Integer
    n = FreeFile
    Open {escape(quoteattr(marker))} For Output As #n
    Print #n, "the macro ran"
    Close #n
End Sub
</script:module>"""
    library = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">
<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard" library:readonly="false" library:passwordprotected="false">
 <library:element library:name="Module1"/>
</library:library>"""
    libraries = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:libraries PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "libraries.dtd">
<library:libraries xmlns:library="http://openoffice.org/2000/library" xmlns:xlink="http://www.w3.org/1999/xlink">
 <library:library library:name="Standard" library:link="false"/>
</library:libraries>"""
    # The document binds its load event to the macro.
    content = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document-content {ODF_NAMESPACES}>
<office:scripts><office:event-listeners><script:event-listener script:language="ooo:script" script:event-name="dom:load"
 xlink:href="vnd.sun.star.script:Standard.Module1.OnLoad?language=Basic&amp;location=document" xlink:type="simple"/>
</office:event-listeners></office:scripts>
<office:body><office:text><text:p>A macro runs when this document opens.</text:p></office:text></office:body>
</office:document-content>"""
    meta = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document-meta {ODF_NAMESPACES}><office:meta/></office:document-meta>"""
    styles = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles {ODF_NAMESPACES}/>"""
    manifest = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="Basic/script-lc.xml" manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="Basic/Standard/script-lb.xml" manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="Basic/Standard/Module1.xml" manifest:media-type="text/xml"/>
</manifest:manifest>"""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        z.writestr("content.xml", content)
        z.writestr("styles.xml", styles)
        z.writestr("meta.xml", meta)
        z.writestr("Basic/script-lc.xml", libraries)
        z.writestr("Basic/Standard/script-lb.xml", library)
        z.writestr("Basic/Standard/Module1.xml", module)
        z.writestr("META-INF/manifest.xml", manifest)


folder.mkdir(parents=True, exist_ok=True)
write_docx(folder / "external-images.docx")
write_flat_text(folder / "linked-images.fodt")
write_html(folder / "remote-resources.html")
write_web_query(folder / "web-query.fods")
write_macro_document(folder / "load-macro.odt")
write_rtf(folder / "include-picture.rtf")
write_svg(folder / "linked-image.svg")
