// The core's notifier on the GUI thread: a worker's message is posted to the
// GUI thread and shown there; the worker never waits for the click.
#pragma once

#include <QObject>

#include "platform/notifier.h"

namespace ovidra::ui {

class UiNotifier final : public QObject, public platform::Notifier {
    Q_OBJECT
public:
    explicit UiNotifier(QObject* parent = nullptr);
    void ShowMessage(const std::string& title, const std::string& text,
                     platform::MessageIcon icon) override;
    void ShowTip(const std::string& text, int duration_ms) override;
};

}  // namespace ovidra::ui
