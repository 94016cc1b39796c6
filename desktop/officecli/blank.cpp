// The blank packages that "create" writes: the smallest complete documents
// that Office, LibreOffice, pandoc and gnumeric open, with the styles, list
// definitions, cell formats and slide layouts that "batch" refers to.
#include "officecli/package.h"

namespace officecli {

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Prefix of the relationship types. The trailing slash matters, since rel() appends the short type
// directly: "styles" gives a type ending in relationships/styles.
constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string core_props() {
    return std::string(kDecl) +
           R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:creator>Pavo</dc:creator></cp:coreProperties>)";
}

std::string app_props() {
    return std::string(kDecl) +
           R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Application>Pavo OfficeCLI</Application></Properties>)";
}

// Relationships of the package itself, through which a reader finds the main document. Targets are
// relative to the package root, without a leading slash. The core properties type is spelled out
// because it does not lie under kRelBase.
std::string root_rels(const std::string& main_part) {
    return std::string(kDecl) + "<Relationships xmlns=\"" + kRelsNs + "\">" + "<Relationship Id=\"rId1\" Type=\"" +
           kRelBase + "officeDocument\" Target=\"" + main_part + "\"/>" +
           "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
           "core-properties\" Target=\"docProps/core.xml\"/>" +
           "<Relationship Id=\"rId3\" Type=\"" + kRelBase + "extended-properties\" Target=\"docProps/app.xml\"/>" +
           "</Relationships>";
}

// The two defaults go by extension, so a part without an override counts as plain application/xml
// and is not recognised as a stylesheet or a slide. Overrides for docProps are added here, so each
// blank must also write both of those parts.
std::string content_types(const std::string& overrides) {
    return std::string(kDecl) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)" +
           overrides +
           R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/><Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>)";
}

// Takes the part name as it is given to write() and adds the leading slash that content types
// require: xl/styles.xml becomes /xl/styles.xml.
std::string override_of(const std::string& part, const std::string& type) {
    return "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
}

std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRelBase + type + "\" Target=\"" + target + "\"/>";
}

std::string rels(const std::string& body) {
    return std::string(kDecl) + "<Relationships xmlns=\"" + kRelsNs + "\">" + body + "</Relationships>";
}

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Levels count from 1 in the style id and name but from 0 in the outline level, hence the
// subtraction: heading_style(1, 32) gives Heading1 with outline level 0 and a 16 point font.
// keepNext holds a heading on the same page as the paragraph after it.
std::string heading_style(int level, int size_half_points) {
    const std::string n = std::to_string(level);
    return "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + n + "\"><w:name w:val=\"heading " + n +
           "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing "
           "w:before=\"240\" w:after=\"120\"/><w:outlineLvl w:val=\"" +
           std::to_string(level - 1) + "\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"" + std::to_string(size_half_points) +
           "\"/><w:szCs w:val=\"" + std::to_string(size_half_points) + "\"/></w:rPr></w:style>";
}

} // namespace

// Builds a document with an empty body. Parts refer to each other by name and id, so a part added
// here needs three matching entries: the write, its content type and a relationship.
Package blank_docx(const std::string& locale) {
    Package p;
    const std::string wml = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    p.write("[Content_Types].xml", content_types(override_of("word/document.xml", wml + "document.main+xml") +
                                                 override_of("word/styles.xml", wml + "styles+xml") +
                                                 override_of("word/numbering.xml", wml + "numbering+xml") +
                                                 override_of("word/settings.xml", wml + "settings+xml")));
    p.write("_rels/.rels", root_rels("word/document.xml"));
    p.write("docProps/core.xml", core_props());
    p.write("docProps/app.xml", app_props());
    // Lengths are in twentieths of a point: 11906 by 16838 is A4, and 1440 is one inch. The
    // section properties must stay the last child of the body, so paragraphs belong in front of
    // them.
    p.write("word/document.xml",
            std::string(kDecl) + "<w:document xmlns:w=\"" + kW +
                "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body><w:sectPr>"
                "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1800\" w:bottom=\"1440\" "
                "w:left=\"1800\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>");
    p.write("word/_rels/document.xml.rels",
            rels(rel("rId1", "styles", "styles.xml") + rel("rId2", "numbering", "numbering.xml") +
                 rel("rId3", "settings", "settings.xml")));
    // Only the East Asian language follows the locale; the Latin text language stays en-US in
    // either case.
    const std::string lang = locale.empty() ? "en-US" : locale;
    // Font sizes are in half points, so the default 21 is 10.5 points, Title is 18, and the
    // headings are 16, 14 and 12. Paragraphs refer to the styleId, not to the displayed name.
    p.write("word/styles.xml",
            std::string(kDecl) + "<w:styles xmlns:w=\"" + kW +
                "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New "
                "Roman\" w:eastAsia=\"SimSun\" w:cs=\"Times New Roman\"/><w:sz w:val=\"21\"/><w:szCs w:val=\"21\"/>"
                "<w:lang w:val=\"en-US\" w:eastAsia=\"" +
                lang +
                "\"/></w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>"
                "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                "<w:qFormat/></w:style>"
                "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn "
                "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
                "<w:rPr><w:b/><w:sz w:val=\"36\"/><w:szCs w:val=\"36\"/></w:rPr></w:style>" +
                heading_style(1, 32) + heading_style(2, 28) + heading_style(3, 24) +
                "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
                "<w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:style>"
                "</w:styles>");
    // A paragraph names a num, which points at an abstractNum, and the two id series are offset by
    // one: numId 1 is the bullet list (abstract 0), numId 2 the decimal one (abstract 1). The
    // schema wants the abstract definitions before the nums. The escaped bytes are the UTF-8 form
    // of the bullet sign U+2022. With a left indent of 720 and 360 hanging, the mark starts at 360
    // and the text at 720.
    p.write("word/numbering.xml",
            std::string(kDecl) + "<w:numbering xmlns:w=\"" + kW +
                "\"><w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"singleLevel\"/><w:lvl "
                "w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\xE2\x80\xA2\"/>"
                "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>"
                "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"singleLevel\"/>"
                "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText "
                "w:val=\"%1.\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>"
                "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num "
                "w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>");
    // 420 twentieths are 21 points, the width of two full-width characters at the default 10.5
    // points.
    p.write("word/settings.xml",
            std::string(kDecl) + "<w:settings xmlns:w=\"" + kW + "\"><w:defaultTabStop w:val=\"420\"/></w:settings>");
    return p;
}

Package blank_xlsx() {
    Package p;
    const std::string sml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    p.write("[Content_Types].xml", content_types(override_of("xl/workbook.xml", sml + "sheet.main+xml") +
                                                 override_of("xl/worksheets/sheet1.xml", sml + "worksheet+xml") +
                                                 override_of("xl/styles.xml", sml + "styles+xml")));
    p.write("_rels/.rels", root_rels("xl/workbook.xml"));
    p.write("docProps/core.xml", core_props());
    p.write("docProps/app.xml", app_props());
    // The r:id has to equal the worksheet id in workbook.xml.rels just below; that is how the
    // sheet entry leads to sheet1.xml.
    p.write(
        "xl/workbook.xml",
        std::string(kDecl) +
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    p.write("xl/_rels/workbook.xml.rels",
            rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "styles", "styles.xml")));
    p.write(
        "xl/worksheets/sheet1.xml",
        std::string(kDecl) +
            R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetData/></worksheet>)");
    // Formats are referred to by position, so new entries go at the end of their list and the
    // count rises with them. Cell format 0 applies to cells that name none. Spreadsheet programs
    // reserve the first two fills for none and gray125, so a custom fill starts at index 2.
    p.write(
        "xl/styles.xml",
        std::string(kDecl) +
            R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)");
    return p;
}

namespace {

constexpr const char* kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Starts with a space so that it can directly follow an element name.
std::string ns_attrs() {
    return std::string(" xmlns:a=\"") + kA + "\" xmlns:r=\"" + kR + "\" xmlns:p=\"" + kP + "\"";
}

// The schema requires these group properties at the head of a shape tree, before the shapes. They
// take shape id 1, which is why the placeholders start at 2.
std::string group_start() {
    return R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";
}

// Position and size are in EMU, 914400 to the inch. The ph argument is a complete p:ph element
// inserted as it is; its type and idx tie a slide's shape to its layout and master. Shape ids must
// differ within one part.
std::string placeholder(int id, const std::string& name, const std::string& ph, long x, long y, long cx, long cy) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name +
           "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr>" + ph +
           "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
           "\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>"
           "<a:p><a:endParaRPr lang=\"zh-CN\"/></a:p></p:txBody></p:sp>";
}

// The type is a fixed token of the file format, such as title or obj, while the name is free text.
// Colours come from the master's map.
std::string layout(const std::string& type, const std::string& name, const std::string& shapes) {
    return std::string(kDecl) + "<p:sldLayout" + ns_attrs() + " type=\"" + type + "\" preserve=\"1\"><p:cSld name=\"" +
           name + "\"><p:spTree>" + group_start() + shapes +
           "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
}

// The schema wants the twelve colour slots in exactly this order, and the two arrays are paired by
// index: entry 4 gives accent1 the value 4472C4. A name that is moved needs its value moved with
// it.
std::string theme() {
    std::string colors;
    const char* names[] = {"dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
                           "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};
    const char* values[] = {"000000", "FFFFFF", "44546A", "E7E6E6", "4472C4", "ED7D31",
                            "A5A5A5", "FFC000", "5B9BD5", "70AD47", "0563C1", "954F72"};
    for (int i = 0; i < 12; ++i)
        colors += std::string("<a:") + names[i] + "><a:srgbClr val=\"" + values[i] + "\"/></a:" + names[i] + ">";
    // phClr stands for the colour that a shape passes in when it uses the style, so one definition
    // serves whichever colour is chosen.
    const std::string solid = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    const std::string line = "<a:ln w=\"6350\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>";
    const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
    // Fills, lines, effects and background fills get three equal entries each because the schema
    // demands at least three per list.
    return std::string(kDecl) + "<a:theme xmlns:a=\"" + kA +
           "\" name=\"Pavo\"><a:themeElements><a:clrScheme name=\"Pavo\">" + colors +
           "</a:clrScheme><a:fontScheme name=\"Pavo\"><a:majorFont><a:latin typeface=\"Calibri\"/><a:ea "
           "typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/><a:ea "
           "typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont></a:fontScheme><a:fmtScheme "
           "name=\"Pavo\"><a:fillStyleLst>" +
           solid + solid + solid + "</a:fillStyleLst><a:lnStyleLst>" + line + line + line +
           "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect + "</a:effectStyleLst><a:bgFillStyleLst>" +
           solid + solid + solid + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

} // namespace

// Builds a presentation without slides. The parts form a chain: the presentation names the master,
// the master names both layouts and the theme, and each layout points back to the master.
Package blank_pptx() {
    Package p;
    const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";
    p.write(
        "[Content_Types].xml",
        content_types(override_of("ppt/presentation.xml", pml + "presentation.main+xml") +
                      override_of("ppt/slideMasters/slideMaster1.xml", pml + "slideMaster+xml") +
                      override_of("ppt/slideLayouts/slideLayout1.xml", pml + "slideLayout+xml") +
                      override_of("ppt/slideLayouts/slideLayout2.xml", pml + "slideLayout+xml") +
                      override_of("ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml")));
    p.write("_rels/.rels", root_rels("ppt/presentation.xml"));
    p.write("docProps/core.xml", core_props());
    p.write("docProps/app.xml", app_props());
    // Master and layout ids share one number range that starts at 2147483648, so the layouts in
    // the master carry on with 2147483649 and 2147483650, and a further layout needs an unused
    // one. The slide is 13.33 by 7.5 inches, which is 16:9.
    p.write("ppt/presentation.xml",
            std::string(kDecl) + "<p:presentation" + ns_attrs() +
                "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst><p:sldSz "
                "cx=\"12192000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>");
    p.write("ppt/_rels/presentation.xml.rels", rels(rel("rId1", "slideMaster", "slideMasters/slideMaster1.xml") +
                                                    rel("rId2", "theme", "theme/theme1.xml")));
    // Margins of 838200 on both sides plus the width 10515600 make the slide width 12192000. The
    // title ends at 1690688, above the body's start at 1825625. The colour map ties logical names
    // to theme slots, for instance bg1 to lt1.
    p.write("ppt/slideMasters/slideMaster1.xml",
            std::string(kDecl) + "<p:sldMaster" + ns_attrs() + "><p:cSld><p:spTree>" + group_start() +
                placeholder(2, "Title Placeholder 1", "<p:ph type=\"title\"/>", 838200, 365125, 10515600, 1325563) +
                placeholder(3, "Text Placeholder 2", "<p:ph type=\"body\" idx=\"1\"/>", 838200, 1825625, 10515600,
                            4351338) +
                "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
                "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" "
                "accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId "
                "id=\"2147483649\" r:id=\"rId1\"/><p:sldLayoutId id=\"2147483650\" "
                "r:id=\"rId2\"/></p:sldLayoutIdLst></p:sldMaster>");
    // rId1 and rId2 must agree with the layout id list in the master. Targets start from
    // ppt/slideMasters, hence the step up to the parent folder.
    p.write("ppt/slideMasters/_rels/slideMaster1.xml.rels",
            rels(rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                 rel("rId2", "slideLayout", "../slideLayouts/slideLayout2.xml") +
                 rel("rId3", "theme", "../theme/theme1.xml")));
    p.write("ppt/slideLayouts/slideLayout1.xml",
            layout("title", "Title Slide",
                   placeholder(2, "Title 1", "<p:ph type=\"ctrTitle\"/>", 1524000, 1122363, 9144000, 2387600) +
                       placeholder(3, "Subtitle 2", "<p:ph type=\"subTitle\" idx=\"1\"/>", 1524000, 3602038, 9144000,
                                   1655762)));
    // Repeats the master's geometry. The content placeholder has no type, which lets it take
    // different kinds of content, and idx 1 is the key by which a slide's shape finds it.
    p.write(
        "ppt/slideLayouts/slideLayout2.xml",
        layout("obj", "Title and Content",
               placeholder(2, "Title 1", "<p:ph type=\"title\"/>", 838200, 365125, 10515600, 1325563) +
                   placeholder(3, "Content Placeholder 2", "<p:ph idx=\"1\"/>", 838200, 1825625, 10515600, 4351338)));
    // A layout has to link back to its master, so a third layout needs its name in this list too.
    for (const char* name :
         {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", "ppt/slideLayouts/_rels/slideLayout2.xml.rels"})
        p.write(name, rels(rel("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")));
    p.write("ppt/theme/theme1.xml", theme());
    return p;
}

} // namespace officecli
