// The event loop, run until the app is asked to quit, and the app's end, begun inside that request.
#include "app/EndOnQuit.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace velaro {
namespace {

// The request to quit reaches the application object as a Quit event, sent from inside quit(); a filter
// sees it before the application handles it.
class EndOnQuit final : public QObject {
public:
    EndOnQuit(QCoreApplication& app, std::function<void()> end) : app_(app), end_(std::move(end)) {
        app_.installEventFilter(this);
    }
    ~EndOnQuit() override { app_.removeEventFilter(this); }
    EndOnQuit(const EndOnQuit&) = delete;
    EndOnQuit& operator=(const EndOnQuit&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &app_ && event->type() == QEvent::Quit && end_) std::exchange(end_, nullptr)();
        return false;
    }

private:
    QCoreApplication& app_;
    std::function<void()> end_;
};

}  // namespace

void execUntilQuit(QCoreApplication& app, std::function<void()> end) {
    EndOnQuit endOnQuit(app, std::move(end));
    QCoreApplication::exec();
}

}  // namespace velaro
