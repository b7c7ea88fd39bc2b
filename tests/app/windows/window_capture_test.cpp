/*
 * Follows a screenshot request from the queue to its caller's answer. Requests are split by
 * window, a window's waiting replies are bundled into a single capture, and the host's picture
 * comes back as one PNG for all of them. The tests keep the receiving ends and play the host by
 * delivering a picture by hand. The last test runs the same path through the App's own drawing of
 * its windows.
 */
#include "app/kit/windows/window_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/kit/windows/secondary.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::windows::window_capture_test {

const gui::ViewportId kSettings = window_viewport(WindowId::Settings);
const gui::ViewportId kWardrobe = window_viewport(WindowId::ManageWardrobe);

// A request for `viewport` and the receiving end of its answer.
struct Waiting {
  // The two halves of one exchange. Tests move the request away into the code under test and keep
  // the receiver, so an answer can still be read here.
  agent::ScreenshotRequest request;
  OneshotReceiver<mcp::ToolReply> receiver;
};
Waiting waiting_for(gui::ViewportId viewport) {
  auto [reply, receiver] = make_oneshot<mcp::ToolReply>();
  // The explicit moves are needed because names from a structured binding are not moved on return
  // by themselves.
  return {{viewport, std::move(reply)}, std::move(receiver)};
}

mcp::ToolReply answer(OneshotReceiver<mcp::ToolReply>& receiver) {
  // Starts out as an error, so if nothing has arrived the caller gets a readable text besides the
  // failed check. try_recv does not wait: the answer must have been sent before this call.
  mcp::ToolReply reply = std::unexpected(std::string("no answer"));
  EXPECT_EQ(receiver.try_recv(reply), RecvStatus::Value);
  return reply;
}

std::vector<uint8_t> png_of(OneshotReceiver<mcp::ToolReply>& receiver) {
  const mcp::ToolReply reply = answer(receiver);
  // The order matters: the reply must hold a value before its size is read, and have one item
  // before front() is used. On failure the result is empty, but the failure is already recorded,
  // so two empty results can't pass as equal pictures unnoticed.
  if (!reply || reply->size() != 1 || !std::holds_alternative<mcp::ToolImage>(reply->front())) {
    ADD_FAILURE() << (reply ? "not one image item" : reply.error());
    return {};
  }
  return std::get<mcp::ToolImage>(reply->front()).png;
}

// An opaque picture of `width` x `height` pixels with a different colour per row.
gui::Image picture(int width, int height) {
  gui::Image image;
  image.width = width;
  image.height = height;
  // Red depends on the row and green on the column, so a flipped or mirrored picture would not
  // compare equal. With three rows the reds are 0, 40 and 80.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(40 * y), static_cast<uint8_t>(x), 200, 255});
  return image;
}

std::vector<gui::ViewportId> viewports(const std::vector<agent::ScreenshotRequest>& requests) {
  std::vector<gui::ViewportId> out;
  for (const agent::ScreenshotRequest& r : requests) out.push_back(r.viewport);
  return out;
}

TEST(TakeScreenshotRequestsFor, SplitsByWindowKeepingTheOrderOfBoth) {
  auto [none, rest] = take_screenshot_requests_for({}, kSettings);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(rest.empty());

  std::vector<Waiting> queued;
  for (gui::ViewportId id : {kSettings, kWardrobe, kSettings, kWardrobe, kWardrobe}) queued.push_back(waiting_for(id));
  std::vector<agent::ScreenshotRequest> requests;
  for (Waiting& w : queued) requests.push_back(std::move(w.request));
  // The queue is Settings, Wardrobe, Settings, Wardrobe, Wardrobe. So settings[1] is queued[2] and
  // others[0] is queued[1], which are the receivers read below.
  auto [settings, others] = take_screenshot_requests_for(std::move(requests), kSettings);
  EXPECT_EQ(viewports(settings), (std::vector{kSettings, kSettings}));
  EXPECT_EQ(viewports(others), (std::vector{kWardrobe, kWardrobe, kWardrobe}));
  // the requests themselves moved, not copies: answering them reaches their callers in order
  settings[1].reply.send(std::unexpected(std::string("second")));
  others[0].reply.send(std::unexpected(std::string("third")));
  EXPECT_EQ(answer(queued[2].receiver).error(), "second");
  EXPECT_EQ(answer(queued[1].receiver).error(), "third");
}

TEST(RequestWindowCapture, AnEmptyListAsksTheHostNothing) {
  testkit::FakeHostCtx host;
  request_window_capture(host, kSettings, {});
  EXPECT_TRUE(host.screenshots.empty());
  // A repaint would be wasted here, as there is nobody to answer.
  EXPECT_EQ(host.repaints, 0);
}

TEST(RequestWindowCapture, OnePictureAnswersEveryWaitingRequestWithTheSamePng) {
  testkit::FakeHostCtx host;
  std::vector<Waiting> queued;
  CaptureList captures;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(waiting_for(kSettings));
    // Just the reply goes into the list; the viewport is passed once for the whole capture.
    captures.push_back(std::move(queued.back().request.reply));
  }
  // a caller that has given up costs nothing and stops no one else's answer
  queued[1].receiver = {};
  request_window_capture(host, kSettings, std::move(captures));
  // Three waiting callers still cost the host one screenshot and one repaint.
  ASSERT_EQ(host.screenshots.size(), 1u);
  EXPECT_EQ(host.screenshots[0].id, kSettings);
  EXPECT_EQ(host.repaints, 1);
  ASSERT_TRUE(host.deliver_screenshot(kSettings, picture(5, 3)));
  const std::vector<uint8_t> first = png_of(queued[0].receiver);
  const std::vector<uint8_t> last = png_of(queued[2].receiver);
  EXPECT_EQ(first, last);
  // Equal bytes alone would not show that the PNG is right, so it is decoded and compared with the
  // source picture.
  auto decoded = gui::decode_png(first);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 5);
  EXPECT_EQ(decoded->height, 3);
  EXPECT_EQ(decoded->rgba, picture(5, 3).rgba);  // first row on top, opaque colours kept
}

TEST(AnswerScreenshotRequests, AWindowThatDrewNothingAnswersEachRequestWithTheNothingToCaptureText) {
  std::vector<Waiting> queued;
  CaptureList captures;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(waiting_for(kSettings));
    captures.push_back(std::move(queued.back().request.reply));
  }
  // Called directly without a host. The 0 x 0 image stands for a window that drew nothing, and
  // each caller gets an error instead of an empty PNG.
  answer_screenshot_requests(std::move(captures), gui::Image{});
  for (Waiting& w : queued) EXPECT_EQ(answer(w.receiver).error(), "the window has nothing on screen to capture");
}

// The App over the recording host, drawing the secondary windows in a headless frame.
struct Windows {
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  App& app() { return headless.app(); }
  void frame() {
    window.frame([&] { tvl::app::show_windows(app()); });
  }
};

TEST(ShowSecondaryWindows, EachDrawnWindowTakesItsWaitingScreenshotsAndTheRestKeepTheirPlace) {
  Windows w;
  windows::open(w.app().windows.settings);
  // Closed on purpose, so that its request has no window to take it.
  w.app().windows.manage_wardrobe.reset();
  std::vector<Waiting> queued;
  // The request for the closed window comes first, to show that it does not hold up the two behind
  // it.
  for (gui::ViewportId id : {kWardrobe, kSettings, kSettings}) queued.push_back(waiting_for(id));
  for (Waiting& q : queued) w.app().agents.pending_screenshots.push_back(std::move(q.request));
  // Forgets repaints asked for while the App started, so the count below comes from this frame.
  w.ctx->clear_repaints();
  w.frame();
  ASSERT_EQ(w.ctx->screenshots.size(), 1u);
  EXPECT_EQ(w.ctx->screenshots[0].id, kSettings);
  // At least one and not exactly one, since the App may ask for repaints of its own while drawing.
  EXPECT_GE(w.ctx->repaints, 1);
  EXPECT_EQ(viewports(w.app().agents.pending_screenshots), (std::vector{kWardrobe}));
  ASSERT_TRUE(w.ctx->deliver_screenshot(kSettings, picture(4, 4)));
  // Entries 1 and 2 are the Settings requests; one delivered picture answers both.
  EXPECT_EQ(png_of(queued[1].receiver), png_of(queued[2].receiver));

  // the next frame has nothing more for Settings; Manage Wardrobe's request waits for it
  w.frame();
  EXPECT_TRUE(w.ctx->screenshots.empty());
  // Opening the window is all it takes: the request left in the queue since the first frame is
  // picked up when the window is drawn.
  windows::open(w.app().windows.manage_wardrobe);
  w.frame();
  ASSERT_EQ(w.ctx->screenshots.size(), 1u);
  EXPECT_EQ(w.ctx->screenshots[0].id, kWardrobe);
  EXPECT_TRUE(w.app().agents.pending_screenshots.empty());
}

}  // namespace tvl::app::windows::window_capture_test
