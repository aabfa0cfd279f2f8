#include "platform/gtk/answer_watch.hpp"

#include <utility>

namespace qs::gtk {

namespace {

// A question every 10 s costs the web process a tenth of a wake-up a second; 30 s without an
// answer is far beyond any busy moment of our documents, even on a loaded machine.
constexpr guint kAskEverySeconds = 10;
constexpr gint64 kAnswerLimitMicroseconds = 30 * G_USEC_PER_SEC;

}  // namespace

AnswerWatch::AnswerWatch(WebKitWebView* view, std::function<void()> stuck) : view_(view), stuck_(std::move(stuck)) {}

AnswerWatch::~AnswerWatch() { stop(); }

void AnswerWatch::start() {
  stop();
  timer_ = g_timeout_add_seconds(kAskEverySeconds, on_tick, this);
}

void AnswerWatch::stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  question_.reset();
}

gboolean AnswerWatch::on_tick(gpointer self) {
  auto* watch = static_cast<AnswerWatch*>(self);
  if (watch->question_ && !watch->question_->answered) {
    if (g_get_monotonic_time() - watch->asked_at_ < kAnswerLimitMicroseconds) return G_SOURCE_CONTINUE;
    watch->timer_ = 0;
    watch->question_.reset();
    watch->stuck_();
    return G_SOURCE_REMOVE;
  }
  watch->question_ = std::make_shared<Question>();
  watch->asked_at_ = g_get_monotonic_time();
  // The question holds itself until its answer comes, which may be after the watch is gone.
  webkit_web_view_evaluate_javascript(watch->view_, "0", 1, nullptr, nullptr, nullptr, on_answer,
                                      new std::shared_ptr<Question>(watch->question_));
  return G_SOURCE_CONTINUE;
}

void AnswerWatch::on_answer(GObject* view, GAsyncResult* result, gpointer question) {
  auto* asked = static_cast<std::shared_ptr<Question>*>(question);
  (*asked)->answered = true;  // an error is an answer too: the process is there to give it
  delete asked;
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace qs::gtk
