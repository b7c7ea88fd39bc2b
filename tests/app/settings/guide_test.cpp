/*
 * Writes the user guide to disk, opens it and checks the page from several sides. The page is read
 * back as bytes, parsed by Python for its links and anchors, and its search script is run by node,
 * so python3 and node must be on the path. The remaining tests cover handing a target to the
 * desktop's opener and what the user and the log are told when a step fails.
 */
#include "app/kit/settings/guide.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "gui/fonts.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/recording_opener.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::settings::guide_test {
namespace {

namespace fs = std::filesystem;
using testkit::EnvOverride;
using testkit::LogCapture;
using testing::read_text;
using testkit::run_captured;
using testkit::TempFolder;
using testing::write_text;

// The length comes from the span, so zero bytes inside a font do not cut the text short.
std::string bytes_text(std::span<const uint8_t> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

TEST(UserGuide, WritesThePageAndItsThreeFonts) {
  TempFolder base;
  const auto page = write_user_guide(base / "docs");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, base / "docs" / "index.html");
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base / "docs"))
    files += entry.is_regular_file() ? 1 : 0;
  // The page and three fonts; the fonts folder itself is not a regular file and adds nothing.
  EXPECT_EQ(files, 4u);
  EXPECT_EQ(read_text(base / "docs" / "fonts" / "Rajdhani-Medium.ttf"), bytes_text(gui::embedded_rajdhani_medium()));
  EXPECT_EQ(read_text(base / "docs" / "fonts" / "Rajdhani-Bold.ttf"), bytes_text(gui::embedded_rajdhani_bold()));
  EXPECT_EQ(read_text(base / "docs" / "fonts" / "ShareTechMono-Regular.ttf"),
            bytes_text(gui::embedded_share_tech_mono()));

  const std::string html = read_text(*page);
  EXPECT_NE(html.find("USER GUIDE \u00b7 v0.2.0 [Preview Build]"), std::string::npos);
  EXPECT_NE(html.find("Corvane v0.2.0 [Preview Build]"), std::string::npos);
  // A doubled v would mean the page puts its own v before a version text that already starts with
  // one.
  EXPECT_EQ(html.find("vv0"), std::string::npos);
  EXPECT_EQ(html.find("{{VERSION}}"), std::string::npos);
  size_t lines = 0;
  // Visits each line feed and requires a carriage return just before it. The test for at > 0 comes
  // first so that a line feed at byte 0 fails instead of reading before the start of the text.
  for (size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', at + 1), ++lines)
    ASSERT_TRUE(at > 0 && html[at - 1] == '\r') << "a bare line feed at byte " << at;
  // Without a lower bound, a page with no line feeds would pass the loop above unchecked.
  EXPECT_GT(lines, 100u);
  // A doubled carriage return would appear if line ends that were already CRLF were converted once
  // more.
  EXPECT_EQ(html.find("\r\r"), std::string::npos);

  // a second request writes everything again over the first
  ASSERT_TRUE(write_user_guide(base / "docs"));
  EXPECT_EQ(read_text(*page), html);
}

// The page's structure as python's html.parser reads it: the contents links in order, then
// every id in order.
constexpr const char* kStructureScript = R"(
import sys, html.parser
class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.toc_depth = 0
        self.links = []
        self.ids = []
        self.title = ''
        self.in_title = False
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if self.toc_depth:
            self.toc_depth += 1
        elif tag == 'div' and attrs.get('class') == 'toc':
            self.toc_depth = 1
        if self.toc_depth and tag == 'a':
            self.links.append(attrs['href'])
        if 'id' in attrs:
            self.ids.append(attrs['id'])
        self.in_title = tag == 'title'
    def handle_endtag(self, tag):
        if self.toc_depth:
            self.toc_depth -= 1
        self.in_title = False
    def handle_data(self, data):
        if self.in_title:
            self.title += data
reader = Reader()
reader.feed(open(sys.argv[1], encoding='utf-8').read())
print(reader.title)
print(' '.join(reader.links))
print(' '.join(reader.ids))
)";

TEST(UserGuide, ContentsLinksAndSectionAnchors) {
  TempFolder base;
  const auto page = write_user_guide(base.path());
  ASSERT_TRUE(page);
  // The script prints three lines: title, links, ids. Its toc_depth becomes 1 at the contents div
  // and then moves by one with each start and end tag, so links are collected only while it is
  // above zero, that is, inside that div.
  const auto [status, out] = run_captured({"python3", "-c", kStructureScript, page->string()});
  ASSERT_EQ(status, 0) << out;
  // Each contents link has an anchor of the same name, in the same order. The reverse does not
  // hold: groups, include, exportbody, deploycheck and updates are anchors the contents do not
  // list. A section added, renamed or moved in the page has to be changed here too.
  EXPECT_EQ(out,
            "Corvane Guide\n"
            "#start #window #shape #sliders #bodies #wardrobe #physics #deploy #projects #modded #settings #trouble "
            "#agents\n"
            "search results count result-list toc content start window shape sliders bodies groups include wardrobe "
            "physics deploy exportbody projects modded deploycheck updates settings trouble agents\n");
}

TEST(UserGuide, AFolderThatCannotBeMadeIsTheErrorTheDocumentationShows) {
  TempFolder base;
  write_text(base / "occupied", "a file where a folder should be");
  // The parent of docs is a regular file, so the folder cannot be created, and the error has to
  // name the path in the way.
  const auto page = write_user_guide(base / "occupied" / "docs");
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().find("occupied"), std::string::npos) << page.error();

  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  EnvOverride env;
  // The data folder now points at that same regular file, which makes opening the guide fail the
  // way the direct call did.
  env.set("XDG_DATA_HOME", (base / "occupied").c_str());
  testkit::LogCapture log("error");
  open_user_guide(headless.app());
  EXPECT_EQ(headless.app().tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(headless.app().tasks.status.text.starts_with("Could not open the documentation: ")) << headless.app().tasks.status.text;
  EXPECT_EQ(log.messages(kAppLogTarget), std::vector<std::string>{headless.app().tasks.status.text}) << "logged as it shows";
}

// The page's search functions run by node over a table of queries; the harness prints "ok"
// or the first case that failed.
constexpr const char* kSearchHarness = R"(
const search = require(process.argv[2]);
const blocks = [
  { heading: 'Introduction', text: 'Corvane reshapes the bodies of the game.' },
  { heading: 'Getting started', text: 'Getting started' },
  { heading: 'Getting started', text: 'Link the game folder and the WolvenKit CLI, then the game body loads.' },
  { heading: 'Settings', text: 'x'.repeat(80) + 'needle' + 'y'.repeat(100) },
];
const failures = [];
function expect(name, got, want) {
  if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(name + ': got ' + JSON.stringify(got));
}
const cases = [
  ['one character shows the contents', 'g', true, 0, ''],
  ['spaces around one character', '  g  ', true, 0, ''],
  ['no match', 'zebra', false, 0, 'NO MATCHES'],
  ['one match', 'reshapes', false, 1, '1 MATCH \u00b7 ENTER FOR NEXT'],
  ['case is ignored', 'GAME', false, 3, '3 MATCHES \u00b7 ENTER FOR NEXT'],
];
for (const [name, query, contents, count, line] of cases) {
  const got = search.search(blocks, query);
  expect(name + ' contents', got.contents, contents);
  expect(name + ' count', got.count, count);
  expect(name + ' line', got.line, line);
}
const game = search.search(blocks, 'game');
expect('one result per block', game.results.map(r => [r.block, r.heading, r.occurrences]),
       [[0, 'Introduction', 1], [2, 'Getting started', 2]]);
expect('a short block is not cut', [game.results[0].before, game.results[0].match, game.results[0].after],
       ['Corvane reshapes the bodies of the ', 'game', '.']);
const needle = search.search(blocks, 'needle').results[0];
expect('cut at 50 before and 70 after', [needle.before, needle.match, needle.after],
       ['\u2026' + 'x'.repeat(50), 'needle', 'y'.repeat(70) + '\u2026']);
console.log(failures.length ? failures.join('\n') : 'ok');
)";

TEST(UserGuide, TheSearchOfThePage) {
  TempFolder base;
  const std::string page(user_guide_page());
  const size_t open = page.find("<script>");
  const size_t close = page.find("</script>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // Cuts out what lies between the first script tags; 8 is the length of the opening tag. The
  // search functions must therefore stay in the page's first script block.
  write_text(base / "guide_search.js", page.substr(open + 8, close - open - 8));
  // In the harness, count is the number of occurrences while results holds one entry per block:
  // game occurs once in block 0 and twice in block 2, giving a count of 3 but two results. The
  // needle stands after 80 characters and before 100, so the excerpt keeps 50 and 70 of them and
  // marks both cuts with an ellipsis.
  write_text(base / "harness.js", kSearchHarness);
  const auto [status, out] =
      run_captured({"node", (base / "harness.js").string(), (base / "guide_search.js").string()});
  EXPECT_EQ(status, 0);
  // The harness prints its failures and still ends with status 0, so this text, not the status,
  // tells whether the cases passed.
  EXPECT_EQ(out, "ok\n");
}

TEST(OpenInExplorer, HandsTheTargetToXdgOpenAsItsOneArgument) {
  testkit::RecordingOpener opener;
  LogCapture log;
  // The blanks, the semicolon and $HOME would be split, run or expanded by a shell; the target has
  // to arrive unchanged as a single argument.
  open_in_explorer("/home/someone/my logs; rm -rf $HOME");
  EXPECT_EQ(opener.wait_arguments(), std::vector<std::string>{"/home/someone/my logs; rm -rf $HOME"});
  EXPECT_TRUE(log.texts(": ").empty());
}

TEST(OpenInExplorer, WithoutXdgOpenOnlyTheWarning) {
  TempFolder base;
  EnvOverride env;
  // The search path names a folder that was never created, so xdg-open cannot be found.
  env.set("PATH", (base / "empty").c_str());
  LogCapture log;
  open_in_explorer("/home/someone/guide/index.html");
  const std::vector<std::string> lines = log.texts(": ");
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, because the system's own reason follows it.
  EXPECT_TRUE(lines[0].starts_with("WARN tavrel::app::help: could not open /home/someone/guide/index.html: "))
      << lines[0];
}

}  // namespace
}  // namespace tvl::app::settings::guide_test
