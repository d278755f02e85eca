#pragma once

#include "store/ReplayTimeline.h"

#include <QWidget>

#include <vector>

namespace mapvale {

// The replay's timeline: the span with its hours, a mark for each event in
// the colour of its kind, and where the replay stands. A click or a drag
// seeks; a click on (or within a few pixels of) a mark jumps to its moment;
// hovering a mark shows what it was.
class ReplayTimelineBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMarkHitPixels = 4.0;

    explicit ReplayTimelineBar(QWidget* parent = nullptr);

    void setSpan(qint64 startMs, qint64 endMs);
    void setMarks(std::vector<ReplayMark> marks);
    void setPosition(qint64 ms);
    qint64 position() const { return m_positionMs; }

    // The moment at a widget x, and the x of a moment.
    qint64 msAt(double x) const;
    double xOf(qint64 ms) const;
    // The mark nearest to a widget x within kMarkHitPixels; null for none.
    const ReplayMark* markAt(double x) const;
    static QColor colourOf(ReplayMark::Kind kind);

    QSize sizeHint() const override { return {600, 44}; }

signals:
    void seekRequested(qint64 ms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF track() const;

    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    qint64 m_positionMs = 0;
    std::vector<ReplayMark> m_marks;
};

} // namespace mapvale
