/*
 * Pins down the behaviour of the XML helpers, from plain text scanning up to a parsed tree. The
 * scanning functions work on the text itself and give back offsets or slices, so they also have to
 * cope with fragments, unclosed elements and stray tags. Unescaping, role filtering and trimming
 * build on those slices, while the document parser is tried apart, at the end. Many expectations
 * come in tables whose rows each stand for one edge case; a changed row means changed behaviour
 * for callers.
 */
#include "helper/xml/document.hpp"
#include "helper/xml/xml.hpp"
#include "helper/string/unicode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavrelo::helper::xml {
namespace {

TEST(XmlText, UnescapeDecodesEntitiesReferencesAndCdata) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'"},
        {"&#65;&#x42;&#X43;&#233;&#x1F3B5;", "ABCé🎵"},
        {"<![CDATA[<b>&amp;</b>]]> &amp;", "<b>&amp;</b> &"},
        // Unknown entities, bad references and stray ampersands stay.
        {"&nbsp; &#0; &#xD800; &#x110000; &#12a; & alone;", "&nbsp; &#0; &#xD800; &#x110000; &#12a; & alone;"},
        {"&amp;amp;", "&amp;"},
    };
    // Unescaping goes over the text once: "&amp;amp;" gives "&amp;" and not "&", and what a CDATA
    // section holds is copied as it stands.
    for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
    const std::string tricky = "<a href=\"x\">Tom & 'Jerry'</a>";
    EXPECT_EQ(xml_unescape(xml_escape(tricky)), tricky);
    // The ampersand is left out of this search because the entities themselves begin with one.
    EXPECT_EQ(xml_escape(tricky).find_first_of("<>\"'"), std::string::npos);
}

TEST(XmlText, AttributeReadsEitherQuoteAndOnlyTheStartTag) {
    const std::string_view tag = R"(<upnp:artist  id = "7" role='Performer' title="a &amp; b" x="role='no'">)";
    EXPECT_EQ(xml_attribute(tag, "role"), "Performer");
    EXPECT_EQ(xml_attribute(tag, "id"), "7");
    EXPECT_EQ(xml_attribute(tag, "title"), "a & b");
    EXPECT_EQ(xml_attribute(tag, "missing"), std::nullopt);
    // The name has to match as a whole, so "xrole" does not answer for "role"; nor, two lines on,
    // does the element's own name.
    EXPECT_EQ(xml_attribute(R"(<a xrole="p">)", "role"), std::nullopt);
    EXPECT_EQ(xml_attribute(R"(<a x="1">text role="p"</a>)", "role"), std::nullopt);
    EXPECT_EQ(xml_attribute(R"(<role role="yes"/>)", "role"), "yes");

    // Read in place: a value with nothing to unescape is a view of the tag.
    const std::string_view start = xml_start_tag(R"(<res a="x>y" b='2'>text</res>)");
    // The quoted ">" is passed over, and the result stops before the closing ">", unlike the
    // start_tag of a slice, which includes it.
    EXPECT_EQ(start, R"(<res a="x>y" b='2')");
    std::string scratch;
    const auto b = xml_attribute_raw(start, "b");
    ASSERT_TRUE(b);
    // Equal pointers prove that nothing was copied; scratch is there for values that do need
    // unescaping.
    EXPECT_EQ(xml_unescaped_view(*b, scratch).data(), b->data());
    EXPECT_EQ(xml_attribute_raw(tag, "title"), "a &amp; b");
    EXPECT_EQ(xml_unescaped_view(*xml_attribute_raw(tag, "title"), scratch), "a & b");
    EXPECT_EQ(xml_unescaped_view("<![CDATA[c]]>", scratch), "c");
    EXPECT_EQ(xml_attribute_raw(start, "text"), std::nullopt);
}

TEST(XmlText, ElementSlicesFollowDocumentOrderAndSkipMarkup) {
    const std::string_view doc =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"<artist>fake</artist>\">]>"
        "<d><!-- <artist>comment</artist> --><upnp:artist role=\"x\">A &amp; B</upnp:artist>"
        "<artist/><artistic>no</artistic><artist><![CDATA[</artist>]]></artist>"
        "<artist>outer<artist>inner</artist></artist><artist>unterminated";
    auto slices = xml_element_slices(doc, "artist");
    // Left out are the artists in the DOCTYPE and the comment, the longer name "artistic", the one
    // nested in another artist, and the last, which never closes. A prefix does not matter:
    // "artist" finds "upnp:artist".
    ASSERT_EQ(slices.size(), 4u);
    EXPECT_EQ(slices[0].element, "<upnp:artist role=\"x\">A &amp; B</upnp:artist>");
    EXPECT_EQ(slices[0].inner, "A &amp; B");
    EXPECT_EQ(slices[0].start_tag, "<upnp:artist role=\"x\">");
    EXPECT_EQ(slices[1].start_tag, "<artist/>");
    EXPECT_EQ(slices[1].element, "<artist/>");
    EXPECT_EQ(slices[1].inner, "");
    // The closing tag inside CDATA is text and does not end the element.
    EXPECT_EQ(slices[2].inner, "<![CDATA[</artist>]]>");
    EXPECT_EQ(slices[3].inner, "outer<artist>inner</artist>");

    EXPECT_EQ(xml_first_text("<r><CurrentVolume>\n 42 </CurrentVolume></r>", "CurrentVolume"), "42");
    EXPECT_EQ(xml_first_text("<r/>", "CurrentVolume"), std::nullopt);
}

// The spans a scan gives, written back as the element texts they cover.
std::vector<std::string> scanned_element_texts(std::string_view text, std::string_view name) {
    std::vector<std::string> out;
    for (const ElementSpan& s : xml_find_elements(text, name)) {
        // This order also keeps the unsigned subtraction below from wrapping round.
        EXPECT_LE(s.element_start, s.content_start);
        EXPECT_LE(s.content_start, s.content_end);
        EXPECT_LE(s.content_end, s.element_end);
        out.emplace_back(text.substr(s.element_start, s.element_end - s.element_start));
    }
    return out;
}

TEST(XmlScan, FindElementsTable) {
    using V = std::vector<std::string>;
    // Names are compared without their prefix and with their case, so "s:Body" and "device" find
    // nothing. Only tags of the wanted name are balanced: in "<b><a>1</b></a>" the closing b is
    // mere content. In "<a>1</a><a>open<a>2</a>" the second opening raises the depth to 1, the
    // third to 2, and the single closing brings it back to 1, so neither is reported.
    struct Case {
        std::string_view text, name;
        V found;
    } cases[] = {
        {"<a><a>x</a></a><a/>", "a", V{"<a><a>x</a></a>", "<a/>"}},
        {"<s:Body><u:Play/></s:Body>", "Body", V{"<s:Body><u:Play/></s:Body>"}},
        {"<s:Body></s:Body>", "s:Body", V{}},
        {"<Device></Device>", "device", V{}},
        {"<a x=\"1\">t</a ><b/>", "a", V{"<a x=\"1\">t</a >"}},
        {"</a><a>1</a>", "a", V{"<a>1</a>"}},
        {"<a>1</a><a>open<a>2</a>", "a", V{"<a>1</a>"}},
        {"<!-- <a>c</a> --><![CDATA[<a>d</a>]]><?x <a>?><!DOCTYPE <a>><a>e</a>", "a", V{"<a>e</a>"}},
        {"<a><!-- </a> --></a>", "a", V{"<a><!-- </a> --></a>"}},
        {"<a>1</a><!-- <a>", "a", V{"<a>1</a>"}},
        {"<a>1</a><a", "a", V{"<a>1</a>"}},
        {"<a t=\"x>y\">z</a>", "a", V{"<a t=\"x>y\">z</a>"}},
        {"<a\t\n/><a\xC2\xA0x='1'>v</a>", "a", V{"<a\t\n/>", "<a\xC2\xA0x='1'>v</a>"}},
        {"<b><a>1</b></a>", "a", V{"<a>1</b></a>"}},
        {"<>< ></a/>", "a", V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(scanned_element_texts(c.text, c.name), c.found) << c.text;

    // One scan for several names answers what each name's own scan does,
    // the names balanced apart from each other.
    const std::string_view names[] = {"a", "b", "Body", "s:Body", "device", "a"};
    for (const auto& c : cases) {
        const auto together = xml_find_elements_of(c.text, names);
        ASSERT_EQ(together.size(), std::size(names));
        for (std::size_t i = 0; i < std::size(names); ++i)
            EXPECT_EQ(together[i], xml_find_elements(c.text, names[i])) << c.text << " " << names[i];
    }

    // A ">" in a quoted value ends the tag: the rest of the value is content.
    const std::string_view quoted = "<a t=\"x>y\">z</a>";
    // The scan differs here from xml_start_tag, which does look at quotes; the element's own
    // bounds come out the same.
    auto spans = xml_find_elements(quoted, "a");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(quoted.substr(spans[0].content_start, spans[0].content_end - spans[0].content_start), "y\">z");
    // The element covers offsets 1 to 5; being self-closing, it has an empty content placed at its
    // end.
    EXPECT_EQ(xml_find_elements("x<a/>", "a"), (std::vector<ElementSpan>{{1, 5, 5, 5}}));
}

TEST(XmlScan, HostileTextsEndInLinearTime) {
    const auto started = std::chrono::steady_clock::now();
    // Ten MiB of "<" in which no tag ever gets a name.
    const std::string lt(10u << 20, '<');
    EXPECT_TRUE(xml_find_elements(lt, "a").empty());
    std::string nested;
    for (int i = 0; i < 10000; ++i) nested += "<item>";
    nested += "deep";
    for (int i = 0; i < 10000; ++i) nested += "</item>";
    auto spans = xml_find_elements(nested, "item");
    // Ten thousand levels give one span, the outermost, so depth is followed without reporting the
    // inner ones.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].element_end, nested.size());
    std::string openers;
    // Each of these tags opens and none closes: looking for the end of each one separately would
    // read the rest of the text 200,000 times.
    for (int i = 0; i < 200000; ++i) openers += "<item x='>";
    EXPECT_TRUE(xml_find_elements(openers, "item").empty());
    // A comment, CDATA section or instruction that never ends swallows the rest of the text, so
    // just the first element counts.
    for (std::string_view unterminated : {"<a>1</a><!-- <a></a>", "<a>1</a><![CDATA[ <a></a>", "<a>1</a><? <a></a>"})
        EXPECT_EQ(xml_find_elements(unterminated, "a").size(), 1u) << unterminated;
    // A multi-byte character next to the markup keeps offsets on boundaries.
    const std::string_view accented = "<t>\xC3\xA9</t><t>\xE2\x82\xAC</t>";
    for (const auto& slice : xml_element_slices(accented, "t"))
        EXPECT_TRUE(helper::string::is_valid_utf8(slice.inner)) << slice.element;
    // Generous: the texts above are a few MiB; a quadratic scan takes minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(XmlScan, RemoveTagTextAndPrefix) {
    const std::string_view device =
        "<device><friendlyName>Salon</friendlyName><deviceList><device><friendlyName>Inner"
        "</friendlyName></device></deviceList></device>";
    // With the nested list gone, the outer device's own name is the only friendlyName left to
    // find.
    const std::string outer_only = xml_remove_elements(device, "deviceList");
    EXPECT_EQ(outer_only, "<device><friendlyName>Salon</friendlyName></device>");
    EXPECT_EQ(xml_remove_elements(device, "missing"), device);
    EXPECT_EQ(xml_remove_elements("a<x/>b<x>c</x>d", "x"), "abd");

    // The bytes E2 80 83 are an em space, so trimming goes beyond ASCII. The lines below show that
    // the opening tag must be bare, the closing one present, and that entities come back
    // undecoded.
    EXPECT_EQ(xml_tag_text("<ObjectID>\n 0 \xE2\x80\x83</ObjectID>", "ObjectID"), "0");
    EXPECT_EQ(xml_tag_text("<ObjectID id=\"1\">0</ObjectID>", "ObjectID"), std::nullopt);
    EXPECT_EQ(xml_tag_text("<ObjectID>0", "ObjectID"), std::nullopt);
    EXPECT_EQ(xml_tag_text("<Filter>a &amp; b</Filter>", "Filter"), "a &amp; b");

    EXPECT_EQ(xml_tag_prefix("<psc:chapter start=\"1\"/>"), "psc");
    EXPECT_EQ(xml_tag_prefix("<a:b:c>"), "a");
    // A colon counts in the element's name only, not in an attribute's value.
    EXPECT_EQ(xml_tag_prefix("<chapter x=\"a:b\">"), std::nullopt);
    EXPECT_EQ(xml_tag_prefix("<chapter/>"), std::nullopt);
}

TEST(XmlScan, EscapersForTextAndAttributes) {
    // Single quotes are kept, so a value escaped this way belongs between double quotes.
    EXPECT_EQ(xml_escape_attr("<a & \"b\" 'c'>"), "&lt;a &amp; &quot;b&quot; 'c'&gt;");
    EXPECT_EQ(xml_escape_text("<a & \"b\" 'c'>"), "&lt;a &amp; \"b\" 'c'&gt;");
    // Text that is already escaped gets escaped again, so callers must do it exactly once.
    EXPECT_EQ(xml_escape_text("&amp;"), "&amp;amp;");
    std::string built = "<t>";
    // Appending leaves what the string already holds alone: the "<t>" stays markup.
    append_xml_escaped_text(built, "a<\"b\">&");
    append_xml_escaped_attr(built, "\"&\"");
    EXPECT_EQ(built, "<t>a&lt;\"b\"&gt;&amp;&quot;&amp;&quot;");
    EXPECT_EQ(replace_char("a'b''", '\'', "&apos;"), "a&apos;b&apos;&apos;");
    EXPECT_EQ(replace_char("", 'x', "y"), "");
}

TEST(XmlText, AttributeAndUnescapeEdgeTable) {
    struct Case {
        std::string_view tag, name;
        std::optional<std::string> value;
    } attrs[] = {
        {"<res protocolInfo='a, &amp; b'>", "protocolInfo", "a, & b"},
        {"<res protocolInfo=\"a, &amp; b\">", "protocolInfo", "a, & b"},
        {"<res protocolInfo='a'>", "protocolinfo", std::nullopt},
        {"<item  id = '5'>", "id", "5"},
        {"id='5'", "id", "5"},
        {"<item xid='1' id='2'>", "id", "2"},
        {"<item idx='1' id='2'>", "id", "2"},
        {"<item id=5>", "id", std::nullopt},
        {"<item id='5>", "id", std::nullopt},
        {"<item title=' id=x' id='y'>", "id", "y"},
        {"<item title=\" id='x'\" id='y'>", "id", "x"},
        {"<item\tid='t'>", "id", "t"},
        {"<item\nid\r\n=\n't'>", "id", "t"},
        {"<item\xC2\xA0id='nb'>", "id", "nb"},
        {"<item\xE3\x80\x80id='ideo'>", "id", "ideo"},
        {"<item id=", "id", std::nullopt},
    };
    // Among the rows: a value must be quoted and its quote closed, the leading "<" may be missing,
    // and no-break and ideographic spaces separate attributes as a blank does.
    for (const auto& c : attrs) EXPECT_EQ(xml_attribute(c.tag, c.name), c.value) << c.tag;

    struct Text {
        std::string_view in, out;
    } texts[] = {
        {"rock &amp; roll", "rock & roll"},
        {"&#233;&#xE9;&#x+41;&#+66;", "ééAB"},
        {"&#-65;&nbsp;&AMP;&amp &#xD800;&#1114112;&; &#;", "&#-65;&nbsp;&AMP;&amp &#xD800;&#1114112;&; &#;"},
        {"&lt;&gt;", "<>"},
        {"&#x0000041;&#x00000041;", "A&#x00000041;"},
        {"a<![CDATA[<b>&amp;</b>]]>c", "a<b>&amp;</b>c"},
        {"x<![CDATA[y", "xy"},
    };
    // A reference may carry a plus sign but not a minus. Its length is limited: 41 in hexadecimal
    // is decoded with seven digits and left alone with eight. 1114112 is the first number past
    // Unicode's last code point, and D800 is a surrogate, so both stay as written. An unclosed
    // CDATA section loses its marker and keeps its text.
    for (const auto& c : texts) EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
}

TEST(XmlText, TextsByRoleFiltersTrimsAndKeepsItsPlace) {
    const std::string_view didl =
        "<item><upnp:artist>  One </upnp:artist>"
        "<upnp:artist role='Performer'>Two</upnp:artist>"
        "<upnp:artist role=\"AlbumArtist\">Band</upnp:artist>"
        "<upnp:artist role=\"composer\">Comp</upnp:artist>"
        "<upnp:artist>   </upnp:artist><upnp:artist>&#32;&#x20;&#160;</upnp:artist>"
        "<upnp:artist role=\"PERFORMER\">Three &amp; Co</upnp:artist></item>";
    auto slices = xml_element_slices(didl, "artist");
    TextsByRole performers(slices, is_performer_role);
    // An artist without a role counts as a performer, and the role's case is ignored. Blank texts
    // are dropped after unescaping, since "&#32;&#x20;&#160;" shows itself to be blank only then.
    EXPECT_EQ(performers.next(), "One");
    // collect() goes on from where next() stopped, so "One" is not given twice.
    EXPECT_EQ(performers.collect(), (std::vector<std::string>{"Two", "Three & Co"}));
    EXPECT_EQ(performers.next(), std::nullopt);
    EXPECT_EQ(TextsByRole(slices, is_album_artist_role).collect(), std::vector<std::string>{"Band"});

    std::vector<std::optional<std::string>> seen;
    // Refusing everything while noting each role shows that the filter is asked about all seven
    // artists, the two blank ones included.
    TextsByRole(slices, [&](const std::optional<std::string>& role) {
        seen.push_back(role);
        return false;
    }).collect();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0], std::nullopt);
    EXPECT_EQ(seen[1], "Performer");
}

TEST(XmlDocument, ParsesTreesAndNeverExpandsDeclaredEntities) {
    pugi::xml_document doc;
    const std::string_view laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">"
        "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
        "<s:Envelope xmlns:s=\"x\"><s:Body><u:R><v>&b;&ext;&amp;</v></u:R></s:Body></s:Envelope>";
    // No value means success; otherwise the result is the error's text.
    ASSERT_EQ(parse_document(laughs, doc), std::nullopt);
    pugi::xml_node body = child_by_local_name(child_by_local_name(doc, "Envelope"), "Body");
    pugi::xml_node value = child_by_local_name(child_by_local_name(body, "R"), "v");
    ASSERT_TRUE(value);
    // The declared entities stay as written, neither multiplied nor read from disk; the predefined
    // "&amp;" alone is decoded.
    EXPECT_STREQ(value.child_value(), "&b;&ext;&");
    EXPECT_FALSE(child_by_local_name(body, "missing"));

    // The nodes above are handles into doc's tree, so they are not used once doc is parsed into
    // again.
    auto error = parse_document("<a><b></a>", doc);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("octet"), std::string::npos);
}

}  // namespace
}  // namespace tavrelo::helper::xml
