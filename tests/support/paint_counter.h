// Paint events per widget, counted by an event filter; GUI thread only.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <map>

namespace ovidra::test {

class PaintCounter final : public QObject {
public:
    void Watch(QWidget* widget) { widget->installEventFilter(this); }
    int Count(const QObject* widget) const {
        const auto it = m_Counts.find(widget);
        return it == m_Counts.end() ? 0 : it->second;
    }
    void Clear() { m_Counts.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_Counts[watched];
        return false;
    }

private:
    std::map<const QObject*, int> m_Counts;
};

}  // namespace ovidra::test
