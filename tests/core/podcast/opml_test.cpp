/*
 * Checks the OPML export against literal text and two independent readers, and the import against
 * small handwritten inputs. The output of build_opml() is not fed to parse_opml(), so a mistake
 * shared by both could not cancel itself out.
 */
#include "core/podcast/opml.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace tavrelo::core::podcast {
namespace {

TEST(BuildOpml, WritesTheFixedDocumentWithEscapedValues) {
    EXPECT_EQ(build_opml({}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n"
              "  <head><title>Tavrelo</title></head>\n  <body>\n  </body>\n</opml>\n");
    // The third value tells absent from empty: nullopt leaves htmlUrl out of the outline, while an
    // empty string writes it as htmlUrl="".
    const std::string doc = build_opml({{"Tom & Jerry's <café>", "https://a/f?x=1&y=2", std::nullopt},
                                        {"B", "https://b/f", std::string()}});
    EXPECT_NE(doc.find("    <outline type=\"rss\" text=\"Tom &amp; Jerry&apos;s &lt;café&gt;\" "
                       "title=\"Tom &amp; Jerry&apos;s &lt;café&gt;\" xmlUrl=\"https://a/f?x=1&amp;y=2\" />\n"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<outline type=\"rss\" text=\"B\" title=\"B\" xmlUrl=\"https://b/f\" htmlUrl=\"\" />"),
              std::string::npos);

    // Independent readers: xmllint and listparser see the same feeds.
    test::TempDir dir;
    std::ofstream(dir / "list.opml") << doc;
    EXPECT_EQ(test::run_process({"xmllint", "--noout", (dir / "list.opml").string()}).exit_code, 0);
    // The output encoding is fixed so that "é" is printed as UTF-8 whatever the locale of the
    // machine.
    const auto parsed = test::run_process(
        {"/usr/bin/python3", "-c",
         "import listparser,sys\nr=listparser.parse(sys.argv[1])\n"
         "print('|'.join(f.url+'='+f.title for f in r.feeds))",
         (dir / "list.opml").string()},
        {{"PYTHONIOENCODING", "utf-8"}});
    EXPECT_EQ(parsed.out, "https://a/f?x=1&y=2=Tom & Jerry's <café>|https://b/f=B\n") << parsed.err;
}

// Addresses are trimmed, unescaped and listed once, in order of appearance; empty ones are
// dropped. The spellings xmlUrl and xmlurl are read, XMLURL is not.
TEST(ParseOpml, ReadsEveryOutlineAddressOnce) {
    // The cases pin a scan of the text rather than a full XML parse: an outline inside a comment
    // counts, "<outlines" matches too, and a tag cut off before its ">" still gives its address.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"<opml><body><outline text='x'><outline xmlUrl=' https://a/f '/></outline>"
         "<outline xmlUrl=\"https://a/f\"/><outline xmlurl='https://b/f?a=1&amp;b=2'/>"
         "<outline XMLURL=\"https://c/f\"/><outline xmlUrl=\"\"/></body></opml>",
         {"https://a/f", "https://b/f?a=1&b=2"}},
        // A ">" inside a value before xmlUrl ends the tag early: not seen.
        {"<outline text=\"a>b\" xmlUrl=\"https://d/f\"/><outline xmlUrl=\"https://e/f\">", {"https://e/f"}},
        {"<!-- <outline xmlUrl=\"https://in/comment\"/> --><outlines xmlUrl=\"https://f/f\"", {"https://in/comment", "https://f/f"}},
        {"<opml/>", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_opml(text), expected) << text;
}

}  // namespace
}  // namespace tavrelo::core::podcast
