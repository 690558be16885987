#include "app/TextFieldShortcuts.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kestrava {
namespace {

bool isTextField(const QObject* object) {
    if (const auto* line = qobject_cast<const QLineEdit*>(object)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(object)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(object)) return !plain->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

// The assistant's command: it opens and closes the assistant from anywhere, also from a text field
// (its composer has focus whenever it is open), where the key would delete to the line's end.
bool isAssistantKey(const QKeyEvent& key) { return key.keyCombination() == (Qt::CTRL | Qt::Key_K); }

} // namespace

bool TextFieldShortcuts::isEditingKey(const QKeyEvent& key) {
    if (isAssistantKey(key)) return false;
    // Every key typed without Ctrl, Alt or Meta: letters the window's single-key shortcuts would
    // take, Delete, Backspace and Escape.
    if (!(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return true;
    static const QKeySequence::StandardKey editing[] = {
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::SelectAll,
        QKeySequence::Copy,
        QKeySequence::Cut,
        QKeySequence::Paste,
        QKeySequence::Delete,
        QKeySequence::Backspace,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteEndOfLine,
        QKeySequence::DeleteCompleteLine,
    };
    for (QKeySequence::StandardKey standard : editing)
        if (key.matches(standard)) return true;
    return key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete; // with Ctrl or Alt
}

bool TextFieldShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && isTextField(watched)) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (isEditingKey(key)) {
            // Accepting the override sends the key to the field instead of the shortcut.
            event->accept();
            return true;
        }
        // Kept from the field, unaccepted, so the shortcut runs.
        if (isAssistantKey(key)) return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrava
