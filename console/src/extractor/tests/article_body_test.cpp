/*
 * Tests extract_article_body and extract_article_body_and_code on small hand-built pages by
 * comparing whole outputs. The cases cover which container is chosen, how blocks are split into
 * lines and filtered, and how the rule text keeps the lines of code blocks fenced by ``` lines.
 * Three tests build pages far deeper or larger than usual to check that extraction stays within
 * the stack and within a bounded output size. The rule-text tables go through expect_rule_texts,
 * which also requires extract_article_body_and_code's text to equal extract_article_body's for the
 * same page.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "extractor/article_body.hpp"

namespace cti::extractor {
namespace {

// This is 66 bytes and 12 words, above the filters the cases probe (the 40-byte block minimum and
// the first block of seven words), so it survives wherever it is placed.
constexpr const char* k_long = "This sentence is long enough to pass every filter of the extractor";
// Also 66 bytes but only 10 words; it differs from k_long so a case can tell which container or
// block won.
constexpr const char* k_other = "Another paragraph that also passes the filters without any trouble";

// Each case gives a small page and the exact string extract_article_body returns for it. Any
// change to container choice, block splitting, line filters or joining shows here. As a worked
// example, "abcd efgh ijkl mnop qrst uvwx yzab cdef" is 8 four-letter words and 7 blanks, 39
// bytes, and is dropped; adding "g" makes 40 bytes, and that block is kept. Blocks are joined by a
// blank line, and the lines within a block by a blank.
TEST(ExtractArticleBody, WholeOutputsOfSmallPages) {
  // The std::string members let a case build its page from k_long and k_other by concatenation;
  // name goes into the failure message.
  const struct {
    const char* name;
    std::string html;
    std::string expected;
  } cases[] = {
      {"empty page", "", ""},
      {"article wins over a larger main",
       std::string("<main><p>") + k_other + "</p><p>" + k_other + " two</p></main><article><p>" + k_long +
           "</p></article>",
       k_long},
      {"no container: the body is walked",
       std::string("<body><p>") + k_long + "</p><table><tr><td>" + k_other + "</td></tr></table></body>",
       std::string(k_long) + "\n\n" + k_other},
      {"role=main and the class list",
       std::string("<div class=\"story-body\"><p>") + k_other + "</p></div><div role=\"main\"><p>" + k_long +
           "</p></div>",
       k_long},
      {"li holding a p gives the sentence once",
       std::string("<article><ul><li><p>") + k_long + "</p></li></ul></article>", k_long},
      {"a div with direct text is a block; a wrapping div is not",
       std::string("<article><div>") + k_long + "</div><div><p>" + k_other +
           "</p>trailing words here too</div></article>",
       std::string(k_long) + "\n\n" + k_other},
      {"noise lines dropped",
       std::string("<article><pre>window.dataLayer = window.dataLayer || [];\nCookie settings for this site\n"
                   "body { color: red; }\n};\nCookies are small files that sites keep for you\n") +
           k_long + "</pre></article>",
       std::string("Cookies are small files that sites keep for you ") + k_long},
      {"short lines: two short words dropped, 60 bytes kept",
       std::string("<article><p>two words\nSupercalifragilisticexpialidocious-Antidisestablishmentarianism "
                   "tail\n") +
           k_long + "</p></article>",
       std::string("Supercalifragilisticexpialidocious-Antidisestablishmentarianism tail ") + k_long},
      {"a rule in pre loses braces and short lines",
       std::string("<article><pre>rule Demo_Rule_Name_That_Is_Long {\n  strings:\n    $a = \"evil string here\"\n  "
                   "condition:\n    $a\n}</pre></article>"),
       "rule Demo_Rule_Name_That_Is_Long { $a = \"evil string here\""},
      {"block of 39 bytes dropped, 40 kept",
       "<article><p>abcd efgh ijkl mnop qrst uvwx yzab cdef</p><p>abcd efgh ijkl mnop qrst uvwx yzab cdefg</p>"
       "</article>",
       "abcd efgh ijkl mnop qrst uvwx yzab cdefg"},
      {"leading short blocks skipped up to the first of seven words",
       std::string("<article><p>By Janette Doe-Smith, Principal Threat Researcher</p><p>") + k_long + "</p></article>",
       k_long},
      {"all blocks short: all kept",
       "<article><p>By Janette Doe-Smith, Principal Threat Researcher</p><p>Published Wednesday, September eleventh, "
       "2024</p></article>",
       "By Janette Doe-Smith, Principal Threat Researcher\n\nPublished Wednesday, September eleventh, 2024"},
      {"repeated opening sentence dropped",
       "<article><p>Attackers hit the network. attackers  HIT the network. Then they left quickly.</p></article>",
       "Attackers hit the network. Then they left quickly."},
      // A reader sees each block inside a block, and the text after a <br>, on a line of its own:
      // two lines never run together, and the line filters read each.
      {"blocks and breaks inside a block end its lines",
       "<article><div>First line of the block with words<div>Second line of it in a div</div>Third line after "
       "that div<br>Fourth line after a break</div><ul><li>An item of the list with words<ul><li>An item nested "
       "in that item</li></ul></li></ul></article>",
       "First line of the block with words Second line of it in a div Third line after that div Fourth line after "
       "a break\n\nAn item of the list with words An item nested in that item"},
      {"code drawn a <div> per line in a <code> loses its short lines, as in a <pre>",
       "<article><code><div>import \"pe\"</div><div>rule Joined_Lines_Example_Rule {</div><div>  strings: $a = "
       "\"evil string here\"</div><div>}</div></code></article>",
       "rule Joined_Lines_Example_Rule { strings: $a = \"evil string here\""},
      {"no-break spaces become blanks; scripts and styles inside are text nodes too",
       std::string("<article><p>") + k_long + "\xC2\xA0" + "end</p><script>gtag('config', 'x');</script></article>",
       std::string(k_long) + " end"},
  };
  // Every case runs even after one fails, since EXPECT_EQ does not leave the loop.
  for (const auto& [name, html, expected] : cases) {
    EXPECT_EQ(extract_article_body(html), expected) << name;
  }
}

// The 40000 unclosed <div>s make a tree 40000 levels deep, so a walk that recursed once per level
// could exhaust the stack here.
TEST(ExtractArticleBody, DeeplyNestedPageDoesNotOverflowTheStack) {
  std::string html = "<body>";
  for (int i = 0; i < 40000; ++i) {
    html += "<div>";
  }
  // No tag is ever closed, so the page ends inside all 40000 elements and each of them contains
  // the sentence.
  html += k_long;
  // Every nested div holds the same text: one block survives the de-duplication.
  const std::string body = extract_article_body(html);
  // This is checked first with ASSERT, so an output that repeats the text per level ends the test
  // here instead of being compared and printed whole.
  ASSERT_LT(body.size(), 1000U);
  EXPECT_EQ(body, k_long);
}

TEST(ExtractArticleBody, ListsNestedHundredsDeepReadTheirTextABoundedNumberOfTimes) {
  // Each list item holds a word of its own and every level below it: read whole, each of the
  // 200 items would make a block of all 300 KB of the text.
  std::string html = "<body>";
  // Each <ul><li> stays open, so item i holds its own label and the 199 - i levels below it, plus
  // the text.
  for (int i = 0; i < 200; ++i) {
    html += "<ul><li>list level " + std::to_string(i) + " ";
  }
  std::string text;
  // Each pass adds k_long and ". ", 68 bytes, so 4412 passes give 300016 bytes.
  while (text.size() < 300'000) {
    text += std::string(k_long) + ". ";
  }
  // The long text lands in the innermost item; since no list is closed, every item contains it.
  html += text;
  // Both the text and the rule text are built; only the text is checked below.
  const ArticleBody body = extract_article_body_and_code(html);
  // The bound scales with the page: eight times its size plus 1 MiB.
  EXPECT_LT(body.text.size(), 8 * html.size() + (1 << 20)); // 60 MB unbound
  // The first three labels must appear consecutively, so the first item's label is followed
  // directly by the second's rather than by a copy of the nested text.
  EXPECT_NE(body.text.find("list level 0 list level 1 list level 2"), std::string::npos);
  // The text is searched without its last byte, the blank after the final full stop, which the
  // body need not keep.
  EXPECT_NE(body.text.find(text.substr(0, text.size() - 1)), std::string::npos);
}

TEST(ExtractArticleBody, DivsAroundEachParagraphCostTheirTextOnce) {
  // Ten <div>s around each paragraph read the same text ten times, more than the blocks' bound
  // allows on a page of this size; each paragraph is still read, to the last.
  std::string html = "<body>";
  // Four copies of k_long joined by ", ": 4 × 66 + 3 × 2 = 270 bytes per paragraph.
  const std::string sentences = std::string(k_long) + ", " + k_long + ", " + k_long + ", " + k_long;
  // Each paragraph adds about 392 to 395 bytes of markup, so the loop stops after about 2,500
  // paragraphs, once the page reaches 1,000,000 bytes.
  for (int i = 0; html.size() < 1'000'000; ++i) {
    html += "<div><div><div><div><div><div><div><div><div><div>" + sentences + " paragraph" + std::to_string(i) +
            ".</div></div></div></div></div></div></div></div></div></div>";
  }
  // The span runs from the last "paragraph" to the last '.', which is the full stop after the
  // final index; the result is "paragraph" plus that index, without the dot.
  const std::string last = html.substr(html.rfind("paragraph"), html.rfind('.') - html.rfind("paragraph"));
  const std::string text = extract_article_body(html);
  // The trailing '.' keeps " paragraph1." from matching the start of " paragraph10.", so each
  // check finds only the paragraph it names.
  EXPECT_NE(text.find(" paragraph0."), std::string::npos);
  // Finding the last paragraph shows that the bound on repeated text does not cut the page short.
  EXPECT_NE(text.find(" " + last + "."), std::string::npos) << last;
}

// A page and the rule text it gives; the article text beside it is extract_article_body's.
struct RuleTextCase {
  const char* name;
  std::string html;
  // The expected rule text, compared whole; an empty string means the page gives no rule text.
  std::string rule_text;
};

// The array is taken by reference so that N is deduced and the loop sees every case. Each page is
// extracted by both entry points, and the text from extract_article_body_and_code must match
// extract_article_body's exactly.
template <std::size_t N> void expect_rule_texts(const RuleTextCase (&cases)[N]) {
  for (const auto& [name, html, rule_text] : cases) {
    const ArticleBody body = extract_article_body_and_code(html);
    EXPECT_EQ(body.text, extract_article_body(html)) << name;
    EXPECT_EQ(body.rule_text, rule_text) << name;
  }
}

// Code blocks come out fenced by lines of ```, with each line kept as drawn. Markup such as <br>,
// a <div> or <p> per line, or table rows becomes line breaks, and entities are decoded. Gutters of
// numbers beside the code stay out of the fenced block, and blank lines inside it stay. Prose
// blocks beside the code are joined to it by blank lines.
TEST(ExtractArticleBody, TheRuleTextKeepsTheLinesOfCodeBlocks) {
  // Its third line ends in two blanks after "evil", and the expected block has none there:
  // trailing white space of a code line is cut while leading indentation stays.
  const std::string rule = "rule Demo_Rule {\n  strings:\n    $a = \"evil\"  \n  condition:\n    $a\n}";
  // In the case of the <br> inside a <pre>, &#123; gives "{", &quot; and &amp; give quotes and
  // "&", and &gt; gives ">".
  const RuleTextCase cases[] = {
      {"pre and the code inside it give one block",
       std::string("<article><p>") + k_long + "</p><pre><code>" + rule + "</code></pre></article>",
       std::string(k_long) + "\n\n```\n" +
           "rule Demo_Rule {\n  strings:\n    $a = \"evil\"\n  condition:\n    $a\n}\n```"},
      {"a div holding a pre keeps its lines too",
       std::string("<article><p>") + k_long + "</p><div><pre>alert tcp a b (\n  sid:1;)</pre></div></article>",
       std::string(k_long) + "\n\n```\nalert tcp a b (\n  sid:1;)\n```"},
      {"inline code is a block of its own; its paragraph is read whole, as drawn",
       std::string("<article><p>") + k_long + " with\n<code>alert tcp a b (\nsid:1;)</code> inside</p></article>",
       std::string(k_long) + " with alert tcp a b ( sid:1;) inside\n\n```\nalert tcp a b (\nsid:1;)\n```"},
      // Lines drawn by markup: a <br> is a line break, and one written at a line's end ends that
      // line only; the blank lines that open a <pre> stay inside its block.
      {"br in pre, tokens in spans, entities",
       std::string(
           "<article><pre>\n\n<span class=\"k\">rule</span> <span>Demo_Rule</span> &#123;<br>"
           "  strings:<br/>\n    $a = &quot;a&amp;b&quot;<br>  condition:<br>    $a &gt; 0<br>}</pre></article>"),
       "```\n\nrule Demo_Rule {\n  strings:\n    $a = \"a&b\"\n  condition:\n    $a > 0\n}\n```"},
      {"a paragraph that is all code is read once, with its lines",
       std::string("<article><p>") + k_long +
           "</p><p><code>rule A {<br />\nstrings: $a = \"x\"<br />\n"
           "condition: $a }</code></p><h2>Indicators</h2></article>",
       std::string(k_long) + "\n\n```\nrule A {\nstrings: $a = \"x\"\ncondition: $a }\n```"},
      {"a paragraph that is all an inline <code> is read once, with its lines and blanks",
       std::string("<article><h2>Rules</h2><p>") + k_long +
           "</p><p><code>rule A {  strings:\t$a = \"x\"\n  condition:   $a }</code></p><p>" + k_other +
           "</p></article>",
       std::string(k_long) + "\n\n```\nrule A {  strings:\t$a = \"x\"\n  condition:   $a }\n```\n\n" + k_other},
      {"lines drawn as divs, a <br> for an empty one",
       "<article><pre><code><div>rule D {</div><div><br></div><div>  condition: true</div><div>}</div></code></pre>"
       "</article>",
       "```\nrule D {\n\n  condition: true\n}\n```"},
      {"a paragraph that draws its lines with <br> keeps them",
       std::string("<article><p>") + k_long + "<br>alert tcp a b (sid:1;)<br>alert tcp a b (sid:2;)</p></article>",
       std::string("```\n") + k_long + "\nalert tcp a b (sid:1;)\nalert tcp a b (sid:2;)\n```"},
      {"a table of code cells is one block, a row per line, without the line numbers beside them",
       std::string("<article><p>") + k_long +
           "</p><div class=\"blob-wrapper\"><table><tr><td class=\"blob-num\">"
           "</td><td class=\"blob-code\">rule B {</td></tr><tr><td class=\"blob-num\">2</td><td "
           "class=\"blob-code\">  condition: true</td></tr><tr><td>3</td><td class=\"blob-code\">}</td></tr>"
           "</table></div></article>",
       std::string(k_long) + "\n\n```\nrule B {\n  condition: true\n}\n```"},
      {"line numbers inside the lines, as static site generators write them",
       "<article><pre><code><span class=\"line\"><span class=\"ln\">1</span><span class=\"cl\">rule E {\n</span>"
       "</span><span class=\"linenos\"> 2</span>condition: true }</code></pre></article>",
       "```\nrule E {\ncondition: true }\n```"},
      // A code block inside another is read with it: the gutter's numbers are not a block of their own.
      {"line numbers in a cell of their own beside a cell of code",
       "<article><table><tr><td class=\"linenos\"><pre>1\n2</pre></td><td class=\"code\"><pre>rule C {\n"
       "condition: true }</pre></td></tr></table></article>",
       "```\nrule C {\ncondition: true }\n```"},
      {"a gutter of numbers beside the code, in a table without code cells",
       "<article><table><tr><td class=\"gutter\"><pre><span class=\"line\">1</span><br><span class=\"line\">2</span>"
       "</pre></td><td><pre><span class=\"line\">rule G {</span><br><span class=\"line\">condition: true }</span></pre>"
       "</td></tr></table></article>",
       "```\nrule G {\ncondition: true }\n```"},
      // The white space that lays out the markup is not drawn: no blank line between rows, no
      // line for the gap between a row's cells, none where a line's markup breaks.
      {"a code table with line breaks between its rows and cells",
       "<article><table>\n<tbody>\n<tr>\n  <td class=\"blob-num\">1</td>\n  <td class=\"blob-code\">rule T "
       "{</td>\n</tr>\n"
       "<tr>\n  <td class=\"blob-num\">2</td>\n  <td class=\"blob-code\">    condition: true</td>\n</tr>\n<tr>\n"
       "  <td class=\"blob-num\">3</td>\n  <td class=\"blob-code\">}</td>\n</tr>\n</tbody>\n</table></article>",
       "```\nrule T {\n    condition: true\n}\n```"},
      {"lines drawn as divs inside a div, once and with their lines, a <br> between two for an empty one",
       "<article><div style=\"font-family: monospace; white-space: pre;\"><div><span>rule V : tag {</span></div>"
       "<div><span>    </span><span>strings: $a = \"evil string\"</span></div><br><div>    condition: $a</div>"
       "<div>}</div></div></article>",
       "```\nrule V : tag {\n    strings: $a = \"evil string\"\n\n    condition: $a\n}\n```"},
      {"divs beside text of their own are prose, each on a line of its own",
       std::string("<article><div>") + k_long + "<div>rule W { condition: true }</div><div>" + k_other +
           "</div></div></article>",
       std::string(k_long) + "\nrule W { condition: true }\n" + k_other},
      {"lines drawn as spans of a line class inside a div, written one per line of markup",
       "<article><div class=\"code-block\">\n  <span class=\"line\">\n    rule S {\n  </span>\n"
       "  <span class=\"line\">&nbsp;&nbsp;condition: true</span>\n  <span class=\"line\">}</span>\n</div></article>",
       "```\nrule S {\n  condition: true\n}\n```"},
      {"a quote and a caption are read for the rule text alone; a quote of paragraphs through them",
       std::string("<article><p>") + k_long + "</p><blockquote>alert tcp a b (sid:4;) " + k_other +
           "</blockquote><figure><figcaption>" + k_other + " too</figcaption></figure><blockquote><p>" + k_other +
           " in a quote</p></blockquote></article>",
       std::string(k_long) + "\n\nalert tcp a b (sid:4;) " + k_other + "\n\n" + k_other + " too\n\n" + k_other +
           " in a quote"},
      // Lines drawn a <div> or <p> each, inside whatever holds them: one block, read once.
      {"a <code> holding a <div> per line, without a <pre>; the <div> around it reads nothing more",
       "<article><div class=\"wp-block-code\"><code><div>alert tcp a b (msg:\"one\"; rev:1;)</div><div>alert tcp "
       "a b (msg:\"two\"; rev:1;)</div></code></div></article>",
       "```\nalert tcp a b (msg:\"one\"; rev:1;)\nalert tcp a b (msg:\"two\"; rev:1;)\n```"},
      {"a <code> of <div> lines written in a paragraph, which the parser splits into a <code> per line",
       std::string("<article><h2>Rules</h2><p>") + k_long +
           "</p><p><code><div>rule P {</div><div><br></div><div>  condition: true</div><div>}</div></code></p>"
           "</article>",
       std::string(k_long) + "\n\n```\nrule P {\n\n  condition: true\n}\n```"},
      // The margin's numbers are drawn lines of prose: the rule text keeps them, once.
      {"an editor's lines deep inside its divs, beside its line numbers and empty layers, an empty one blank",
       "<article><div class=\"editor\"><div class=\"margin\"><div><div class=\"line-numbers\">1</div></div><div>"
       "<div class=\"line-numbers\">2</div></div><div><div class=\"line-numbers\">3</div></div></div><div "
       "class=\"scroll\"><div class=\"lines-content\"><div class=\"view-overlays\"><div></div><div></div><div>"
       "</div></div><div class=\"view-lines\"><div class=\"view-line\"><span><span>rule&nbsp;E&nbsp;{</span>"
       "</span></div><div class=\"view-line\"><span><span></span></span></div><div class=\"view-line\"><span>"
       "<span>&nbsp;&nbsp;condition:&nbsp;true&nbsp;}</span></span></div></div></div></div></div></article>",
       "1\n2\n3\n\n```\nrule E {\n\n  condition: true }\n```"},
      {"a quote of a <p> per line, indented with no-break spaces, an empty one for a blank line",
       std::string("<article><p>") + k_long +
           "</p><blockquote><p>title: Q</p><p>detection:</p><p>&nbsp;&nbsp;sel:</p><p>&nbsp;&nbsp;&nbsp;&nbsp;"
           "Image: x.exe</p><p>&nbsp;</p><p>&nbsp;&nbsp;condition: sel</p></blockquote></article>",
       std::string(k_long) + "\n\n```\ntitle: Q\ndetection:\n  sel:\n    Image: x.exe\n\n  condition: sel\n```"},
      {"an inline <code> stays in its paragraph's line",
       "<article><p>alert tcp any any -&gt; any any (msg:\"<code>Relay beacon</code>\"; sid:9;)</p></article>",
       "alert tcp any any -> any any (msg:\"Relay beacon\"; sid:9;)\n\n```\nRelay beacon\n```"},
      {"a container of a <p> per line is read as one block; its text as its paragraphs",
       "<article><p>rule F {</p><p>&nbsp;&nbsp;condition: true</p><p>}</p></article>",
       "```\nrule F {\n  condition: true\n}\n```"},
      {"a <div> of a <p> per line",
       "<article><div class=\"code\"><p>rule F {</p><p>&nbsp;&nbsp;condition: true</p><p>}</p></div></article>",
       "```\nrule F {\n  condition: true\n}\n```"},
      {"an editor's empty line holding a zero-width space is blank",
       "<article><div class=\"CodeMirror-code\"><div><pre>rule Z {</pre></div><div><pre><span>\u200B</span></pre>"
       "</div><div><pre>  condition: true }</pre></div></div></article>",
       "```\nrule Z {\n\n  condition: true }\n```"},
      {"a highlighter's <div> lines in <pre><code>, an empty one for a blank line",
       "<article><pre><code><div class=\"ec-line\"><div class=\"code\">rule H {</div></div><div class=\"ec-line\">"
       "<div class=\"code\"></div></div><div class=\"ec-line\"><div class=\"code\">  condition: true }</div></div>"
       "</code></pre></article>",
       "```\nrule H {\n\n  condition: true }\n```"},
      {"a text area holds code; a table of prose is no code",
       std::string("<article><textarea>alert tcp a b (\n  sid:1;)</textarea><table><tr><td>") + k_other +
           "</td></tr><tr><td>" + k_long + "</td></tr></table></article>",
       std::string("```\nalert tcp a b (\n  sid:1;)\n```\n\n") + k_other + "\n\n" + k_long},
  };
  // Each case's rule text is compared whole, and its text is compared with extract_article_body's.
  expect_rule_texts(cases);
}

// On a page without code blocks the rule finders read each block as the page draws it, however
// short; the article text keeps its filters. A container of paragraphs alone draws a line per
// paragraph, as drawn too.
TEST(ExtractArticleBody, TheRuleTextReadsProseAsDrawn) {
  // Most cases start with this heading and long paragraph, so the prose block ahead of each case's
  // own markup is the same throughout.
  const std::string lead = std::string("<article><h2>Detection</h2><p>") + k_long + "</p>";
  // In the last case, the paragraph of two no-break spaces becomes the empty line between the
  // alert rule and rule P inside the single fenced block.
  const RuleTextCase cases[] = {
      {"a line break of the markup inside a paragraph is a blank",
       lead + "<p>alert http a b (msg:\"wrapped\";\n  content:\"/gate\";\n  sid:2;)</p></article>",
       std::string(k_long) + "\n\nalert http a b (msg:\"wrapped\"; content:\"/gate\"; sid:2;)"},
      {"a short block is kept", lead + "<p>alert ip a b (sid:7;)</p></article>",
       std::string(k_long) + "\n\nalert ip a b (sid:7;)"},
      {"inline elements add no blank", lead + "<p>alert tcp a b (msg:\"<strong>bold</strong>\"; sid:3;)</p></article>",
       std::string(k_long) + "\n\nalert tcp a b (msg:\"bold\"; sid:3;)"},
      {"a paragraph per line keeps each line and its no-break-space indent",
       lead + "<p>rule P</p><p>{</p><p>&nbsp;&nbsp;condition:</p><p>&nbsp;&nbsp;&nbsp;&nbsp;true</p><p>}</p></article>",
       std::string(k_long) + "\n\nrule P\n\n{\n\n  condition:\n\n    true\n\n}"},
      {"two rules a paragraph per line keep the lines the second repeats",
       lead + "<p>rule A</p><p>{</p><p>&nbsp;&nbsp;condition: true</p><p>}</p><p>rule B</p><p>{</p><p>&nbsp;&nbsp;"
              "condition: true</p><p>}</p></article>",
       std::string(k_long) + "\n\nrule A\n\n{\n\n  condition: true\n\n}\n\nrule B\n\n{\n\n  condition: true\n\n}"},
      {"short blocks before the first long one are kept",
       "<article><h2>Detection</h2><p>rule A</p><p>{</p><p>condition: true</p><p>}</p><p>" + std::string(k_long) +
           "</p></article>",
       "rule A\n\n{\n\ncondition: true\n\n}\n\n" + std::string(k_long)},
      {"a paragraph that is all of its list item is read once, two items of one text twice",
       lead + "<ul><li><p>rule A { condition: true }</p></li><li>\n<p>rule A { condition: true }</p>\n</li></ul>"
              "</article>",
       std::string(k_long) + "\n\nrule A { condition: true }\n\nrule A { condition: true }"},
      {"a page without the words of a rule gives none", lead + "<p>" + k_other + "</p></article>", ""},
      {"paragraphs alone, one with a line break of the markup inside",
       std::string("<article><p>") + k_long +
           "</p><p>alert http a b (msg:\"wrapped\";\n  content:\"/gate\";\n"
           "  sid:2;)</p><p>&nbsp;&nbsp;</p><p>rule P</p><p>&nbsp;&nbsp;condition: true</p></article>",
       std::string("```\n") + k_long +
           "\nalert http a b (msg:\"wrapped\"; content:\"/gate\"; sid:2;)\n\nrule P\n  condition: true\n```"},
  };
  expect_rule_texts(cases);
}

// Overlapping matches count too, since each search resumes one byte after the last hit; an empty
// part matches at every position, text.size() + 1 times.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Two rules drawn an element per line, each in a block that also holds a label: whichever reading
// takes the lines, each line is in the rule text once.
TEST(ExtractArticleBody, LinesDrawnBesideALabelAreReadOnce) {
  // open starts the block and its label, line is the element drawn around each rule line, and
  // close ends what open began.
  const struct {
    const char* open;
    const char* line;
    const char* close;
  } shapes[] = {
      {"<div class=\"code-block\"><button>Copy</button>", "div", "</div>"},
      {"<div class=\"code-block\"><span class=\"lang\">YARA</span>", "div", "</div>"},
      {"<ul><li><strong>Stage:</strong>", "p", "</li></ul>"},
      {"<table><tr><td><strong>Stage:</strong>", "p", "</td></tr></table>"},
      {"<div>Stage", "div", "</div>"},
      {"<div>Stage", "p", "</div>"},
      {"<div><div>Stage</div>", "div", "</div>"},
  };
  // Each shape builds a page of k_long and two four-line rules, A and B, each in a block of that
  // shape.
  for (const auto& [open, line, close] : shapes) {
    std::string html = std::string("<article><p>") + k_long + "</p>";
    for (const char* name : {"A", "B"}) {
      html += open;
      // The indent is written as two &nbsp; entities, which the rule text gives as two blanks, as
      // the last check expects.
      for (const std::string& text : {std::string("rule ") + name, std::string("{"),
                                      std::string("&nbsp;&nbsp;condition: true"), std::string("}")}) {
        // Each rule line is wrapped in the shape's line element, for example <div>rule A</div>.
        html += std::string("<") + line + ">" + text + "</" + line + ">";
      }
      html += close;
    }
    html += "</article>";
    // The page and the rule text go into each failure message, since all seven shapes share these
    // checks.
    const std::string rule_text = extract_article_body_and_code(html).rule_text;
    // "rule A" and "rule B" must each appear once, whichever reading of the block took the lines.
    EXPECT_EQ(occurrences(rule_text, "rule A"), 1) << html << "\n" << rule_text;
    EXPECT_EQ(occurrences(rule_text, "rule B"), 1) << html << "\n" << rule_text;
    // The indented condition line appears once for each rule, so twice in all.
    EXPECT_EQ(occurrences(rule_text, "  condition: true"), 2) << html << "\n" << rule_text;
  }
}

} // namespace
} // namespace cti::extractor
