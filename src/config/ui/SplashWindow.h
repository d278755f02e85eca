#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace mapvale {

class Clock;
class Timer;

// `frmSplash`: the first window of every run (after the single-instance
// check): the product title and its version. Two seconds after it is shown,
// or at once on a double click, it hands over to the main window and closes.
// The hand-over happens exactly once, whichever comes first.
class SplashWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShowMs = 2000;

    using HandOver = std::function<void()>;

    SplashWindow(Clock& clock, HandOver onHandOver, QWidget* parent = nullptr);
    ~SplashWindow() override;

    bool handedOver() const { return m_handedOver; }

protected:
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void handOver();

    std::unique_ptr<Timer> m_timer1;
    HandOver m_handOver;
    bool m_handedOver = false;
    QLabel* m_lblProductName = nullptr;
    QLabel* m_lblVersion = nullptr;
};

} // namespace mapvale
