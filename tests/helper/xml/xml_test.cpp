#include "helper/xml/document.hpp"
#include "helper/xml/xml.hpp"

#include <gtest/gtest.h>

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
    for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
    const std::string tricky = "<a href=\"x\">Tom & 'Jerry'</a>";
    EXPECT_EQ(xml_unescape(xml_escape(tricky)), tricky);
    EXPECT_EQ(xml_escape(tricky).find_first_of("<>\"'"), std::string::npos);
}

TEST(XmlText, AttributeReadsEitherQuoteAndOnlyTheStartTag) {
    const std::string_view tag = R"(<upnp:artist  id = "7" role='Performer' title="a &amp; b" x="role='no'">)";
    EXPECT_EQ(xml_attribute(tag, "role"), "Performer");
    EXPECT_EQ(xml_attribute(tag, "id"), "7");
    EXPECT_EQ(xml_attribute(tag, "title"), "a & b");
    EXPECT_EQ(xml_attribute(tag, "missing"), std::nullopt);
    EXPECT_EQ(xml_attribute(R"(<a xrole="p">)", "role"), std::nullopt);
    EXPECT_EQ(xml_attribute(R"(<a x="1">text role="p"</a>)", "role"), std::nullopt);
    EXPECT_EQ(xml_attribute(R"(<role role="yes"/>)", "role"), "yes");
}

TEST(XmlText, ElementSlicesFollowDocumentOrderAndSkipMarkup) {
    const std::string_view doc =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"<artist>fake</artist>\">]>"
        "<d><!-- <artist>comment</artist> --><upnp:artist role=\"x\">A &amp; B</upnp:artist>"
        "<artist/><artistic>no</artistic><artist><![CDATA[</artist>]]></artist>"
        "<artist>outer<artist>inner</artist></artist><artist>unterminated";
    auto slices = xml_element_slices(doc, "artist");
    ASSERT_EQ(slices.size(), 4u);
    EXPECT_EQ(slices[0].element, "<upnp:artist role=\"x\">A &amp; B</upnp:artist>");
    EXPECT_EQ(slices[0].inner, "A &amp; B");
    EXPECT_EQ(slices[1].element, "<artist/>");
    EXPECT_EQ(slices[1].inner, "");
    EXPECT_EQ(slices[2].inner, "<![CDATA[</artist>]]>");
    EXPECT_EQ(slices[3].inner, "outer<artist>inner</artist>");

    EXPECT_EQ(xml_first_text("<r><CurrentVolume>\n 42 </CurrentVolume></r>", "CurrentVolume"), "42");
    EXPECT_EQ(xml_first_text("<r/>", "CurrentVolume"), std::nullopt);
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
    EXPECT_EQ(performers.next(), "One");
    EXPECT_EQ(performers.collect(), (std::vector<std::string>{"Two", "Three & Co"}));
    EXPECT_EQ(performers.next(), std::nullopt);
    EXPECT_EQ(TextsByRole(slices, is_album_artist_role).collect(), std::vector<std::string>{"Band"});

    std::vector<std::optional<std::string>> seen;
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
    ASSERT_EQ(parse_document(laughs, doc), std::nullopt);
    pugi::xml_node body = child_by_local_name(child_by_local_name(doc, "Envelope"), "Body");
    pugi::xml_node value = child_by_local_name(child_by_local_name(body, "R"), "v");
    ASSERT_TRUE(value);
    EXPECT_STREQ(value.child_value(), "&b;&ext;&");
    EXPECT_FALSE(child_by_local_name(body, "missing"));

    auto error = parse_document("<a><b></a>", doc);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("octet"), std::string::npos);
}

}  // namespace
}  // namespace tavrelo::helper::xml
