// Whether a view's web process still answers. WebKitGTK's media player has been seen to
// deadlock the web process's main thread on a loaded machine (its video sink waits for the
// main thread to draw a picture while the main thread waits for the sink to let go), and such
// a page stays frozen for good. So the view of a window on screen is asked a trivial question
// every few seconds; a question left unanswered too long ends the web process, and the
// window's owner loads the document again as after a crash.
#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

namespace qs::gtk {

class AnswerWatch {
 public:
  // `stuck` is called once a question has gone unanswered too long: it ends the web process.
  AnswerWatch(WebKitWebView* view, std::function<void()> stuck);
  ~AnswerWatch();
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  // Questions begin (again), the first in a few seconds.
  void start();
  // No more questions until the next start.
  void stop();

 private:
  struct Question {
    bool answered = false;
  };
  static gboolean on_tick(gpointer self);
  static void on_answer(GObject* view, GAsyncResult* result, gpointer question);

  WebKitWebView* view_;
  std::function<void()> stuck_;
  guint timer_ = 0;
  std::shared_ptr<Question> question_;  // the last one asked, none before the first
  gint64 asked_at_ = 0;                 // when it was asked, in monotonic microseconds
};

}  // namespace qs::gtk
