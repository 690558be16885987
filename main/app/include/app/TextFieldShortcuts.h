// A text field that has focus keeps its editing keys: every key typed without Ctrl or Alt (F is a
// letter there, Delete and Backspace delete text, Escape does not clear the scene's selection),
// and Ctrl+Z, Ctrl+A, Ctrl+Backspace and the like undo, select or delete text there instead of
// reaching the scene's commands. Ctrl+K stays the assistant's command everywhere.
#pragma once

#include <QObject>

class QKeyEvent;

namespace kestrava {

class TextFieldShortcuts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether a text field would use this key itself.
    static bool isEditingKey(const QKeyEvent& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace kestrava
